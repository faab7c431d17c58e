#pragma once

// A test with a JACK server of its own and a listening client on it (the audio
// Capture or the MidiCaptureClient); the app's clients find the server by name.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <stdlib.h>

#include "jack_server.h"
#include "temp_dir.h"

namespace quorel::testing {

template <class Listener>
class JackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library reports every failed attempt while the server comes up.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    ASSERT_TRUE(server.started()) << "jackd could not be run";
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    ASSERT_TRUE(listenerUp()) << "the JACK server did not come up";
  }
  void TearDown() override { unsetenv("JACK_DEFAULT_SERVER"); }

  // Waits until the server takes the listener: at the start, and again after
  // the server was restarted.
  bool listenerUp() {
    return waitFor([&] { return server.exited() || capture.open(server.name()); }) &&
           capture.client();
  }

  TempDir dir;
  JackServer server{dir};
  Listener capture;
};

}  // namespace quorel::testing
