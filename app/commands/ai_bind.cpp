/*
 * Registers the gateway key commands, the gateway test and warm-up, and the calibration task with
 * the dispatcher. The key lambdas use no application state, while the last three commands get both
 * the app and the state. Key refresh answers later, through a Reply that moves into the completion
 * callback.
 */
#include <fmt/format.h>

#include <string>

#include "app/secrets/secrets.h"
#include "app/commands/ai.h"
#include "app/commands/bindings.h"
#include "app/dispatch.h"

namespace zuvod::commands {

void bind_ai(dispatch::Dispatcher& d) {
  using dispatch::arm;
  using dispatch::arm_later;
  using dispatch::Inputs;
  using dispatch::key;
  using dispatch::Mode;
  d.add("set_api_key", Mode::sync,
        arm<Inputs::none>([](const std::string& k) { return secrets::set_api_key(k); }, key<std::string>("key")));
  d.add("clear_api_key", Mode::sync, arm<Inputs::none>([] { return clear_api_key(); }));
  // The lookup may wait on gcloud for most of a minute: a worker of its own.
  d.add("refresh_api_key", Mode::async, arm_later<Inputs::handle>([](App& app, dispatch::Reply reply) {
          app.tasks().blocking<KeyStatus>(
              [] {
                (void)secrets::resolve_key(true);
                // The lookup's own result is dropped on purpose: the page gets the status read
                // after it, so a failed lookup still ends in a status reply.
                return secrets::status();
              },
              [reply = std::move(reply)](Result<KeyStatus> status) mutable {
                if (status) reply.send(*status);
                else reply.error(AppError::ai(fmt::format("后台任务出错：{}", status.error())));
              });
        }));
  d.add("test_ai", Mode::async, arm<Inputs::handle_state>(test_ai));
  d.add("ai_warm", Mode::async, arm<Inputs::handle_state>(ai_warm));
  d.add("calibrate", Mode::async,
        arm<Inputs::handle_state>(calibration_job, key<std::string>("roastId"), key<std::string>("requestId")));
}

}  // namespace zuvod::commands
