// A page for the hand-over test: it listens for "appUrlOpen" from the start,
// asks for a copy of every file it is handed (and of one it was not), and
// writes what it saw to handed.json in the caches folder after every change.
import { Plugins, callPlugin } from './quorel-bridge.js';

const state = { loaded: true, urls: [], copies: [], stranger: null };
let writing = Promise.resolve();
const save = () => {
  const data = JSON.stringify(state);
  writing = writing.then(() => callPlugin('QuorelRuntime', 'writeCacheFile',
    { name: 'handed.json', data })).catch(() => {});
};

Plugins.QuorelRuntime.addListener('appUrlOpen', async ({ url }) => {
  state.urls.push(url);
  save();
  if (!url.startsWith('file:')) return;
  state.copies.push(await Plugins.QuorelRuntime.copyOpenedFile({ url }));
  state.stranger = await Plugins.QuorelRuntime.copyOpenedFile({ url: `${url}.other` });
  save();
});

save();
