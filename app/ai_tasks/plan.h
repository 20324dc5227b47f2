// The plan task's messages and its reply check: the context written for the
// model under the "plan" prompt, and the reply read as a Plan that must pass
// the plan's own checks (its problems go to the repair round).
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/ai_tasks/request.h"
#include "app/ai/settings.h"
#include "app/planning/prompt_context.h"
#include "core/plan.h"

namespace zuvod::ai {

// The built-in system text "plan".
std::string_view plan_prompt();

// [system, user] with the context as indented JSON.
std::vector<ChatMessage> plan_messages(const planning::PlanContext& context);

// The normalised plan, or the problems the model is asked to fix.
std::variant<Plan, Problems> parse_plan(std::string_view text);

}  // namespace zuvod::ai
