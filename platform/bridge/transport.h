#pragma once

#include "platform/bridge/json.h"

namespace quorel::bridge {

// The way back to the page. Messages, one JSON object each:
//   answer         {"id": ..., "result": {...}}      ("result" absent: no data)
//   runtime error  {"id": ..., "error": {"code": ..., "message": ...}}
//   event          {"plugin": ..., "event": ..., "data": {...}}
// May be called from any thread; an implementation serialises as it needs.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void send(const Json& message) = 0;
};

}  // namespace quorel::bridge
