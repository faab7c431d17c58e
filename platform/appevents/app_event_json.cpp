/*
 * Turns one recorded event into a JSON object whose keys keep the order of assignment here.
 */
#include "platform/appevents/app_event_json.h"

namespace quorel {

nlohmann::ordered_json appEventJson(const AppEvent& event) {
  nlohmann::ordered_json json;
  json["sequence"] = event.sequence;
  json["event"] = event.name;
  json["time"] = event.time;
  json["advertiserIDCollectionEnabled"] = event.advertiserIDCollectionEnabled;
  json["autoLogAppEventsEnabled"] = event.autoLogAppEventsEnabled;
  if (event.name == "launch") {
    // Created before the loop so that a launch without options still prints an empty object.
    json["launchOptions"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : event.launchOptions) json["launchOptions"][key] = value;
  }
  return json;
}

}  // namespace quorel
