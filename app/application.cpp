/*
 * Takes over the platform at construction and, later, the AppState handed to setState.
 */
#include "app/application.h"

namespace quorel {

Application::Application(Platform platform) : platform_(std::move(platform)) {}

Application::~Application() = default;

void Application::setState(std::unique_ptr<AppState> state) {
  state_ = std::move(state);
}

}  // namespace quorel
