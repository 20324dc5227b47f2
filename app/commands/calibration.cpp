#include "app/commands/calibration.h"

#include <fmt/format.h>

#include <utility>

#include "app/commands/prefs.h"
#include "app/store/bean_records.h"
#include "app/store/roast_records.h"
#include "app/store/beans.h"
#include "app/store/plans.h"
#include "app/store/roasts.h"

namespace zuvod::commands {

namespace {

// A roast without a flavour target counts as a balanced one.
FlavorTarget flavor_of(const RoastRecord& roast) {
  return roast.flavor.value_or(FlavorTarget{FlavorStyle::balanced, ""});
}

const Plan* plan_of(const RoastRecord& roast) { return roast.plan ? &*roast.plan : nullptr; }

// The plan an adoption starts from: the followed version's uncalibrated base
// plan, so every correction is applied afresh; only a roast without a plan
// version starts from the plan it carries.
struct AdoptionBase {
  Plan base;
  double batch_g = 0;
};

AppResult<AdoptionBase> adoption_base(const Db& db, const RoastRecord& roast) {
  constexpr double kDefaultBatchG = 600;
  if (roast.plan_id) {
    auto version = TRY(plans::get_plan(db, *roast.plan_id));
    return AdoptionBase{std::move(version.base_plan), version.batch_g};
  }
  if (roast.plan) return AdoptionBase{*roast.plan, roast.batch_g.value_or(kDefaultBatchG)};
  return err_of(planning::missing_plan());
}

std::size_t counted_changes(const std::vector<CalChange>& changes) {
  std::size_t n = 0;
  for (const auto& c : changes)
    if (c.enabled && c.delta != 0) ++n;
  return n;
}

// The bean's record keeps targets, its own offsets and the style; the
// machine offsets live in their setting only.
CalibrationState bean_record(const CalibrationState& state) {
  CalibrationState out = state;
  out.machine_offsets.clear();
  return out;
}

AppResult<CalProposal> save_in(Db& db, const std::string& roast_id, CalProposal proposal) {
  auto roast = TRY(roasts::get_roast_head(db, roast_id));
  // A late autosave must not reopen a proposal that was adopted meanwhile.
  if (calibration::is_adopted(roast.calibration)) return err_of(AppError::invalid("已采纳的校准不能再改"));
  auto profile = TRY(machine(db));
  const auto drum = planning::drum_limits(profile.drum);
  planning::clamp_changes(proposal.changes, plan_of(roast), drum);
  planning::clamp_changes(proposal.deferred, plan_of(roast), drum);
  if (proposal.state.empty()) proposal.state = kProposed;
  TRY(calibration::store_proposal(db, roast_id, proposal));
  return proposal;
}

// What an adoption writes, worked out before anything is written.
struct Adoption {
  std::string bean_id;
  FlavorTarget flavor;
  AdoptionBase base;
  CalibrationState state;
  Plan next_plan;
  std::string note;
};

AppResult<Adoption> plan_adoption(const Db& db, const RoastRecord& roast, const MachineProfile& machine,
                                  const std::vector<CalChange>& changes) {
  if (calibration::is_adopted(roast.calibration)) return err_of(AppError::invalid("这一锅的校准已经采纳过了"));
  if (!roast.bean_id) return err_of(AppError::invalid("这一锅没有关联豆子"));
  auto bean = TRY(beans::get_bean(db, *roast.bean_id));
  Adoption out{*roast.bean_id, flavor_of(roast), {}, {}, {}, {}};
  out.base = TRY(adoption_base(db, roast));
  auto offsets = TRY(planning::bounded_machine_offsets(db));
  out.state = planning::working_state(bean.calibration, offsets);
  out.state.adopt(changes, out.flavor.style);
  out.next_plan = planning::calibrated_plan(out.base.base, out.state, out.flavor.style, machine).plan;
  out.note = fmt::format("采纳 #{} 的校准（{} 项）", roast.number, counted_changes(changes));
  return out;
}

AppResult<CalResult> adopt_in(Db& db, const std::string& roast_id, CalProposal proposal) {
  auto roast = TRY(roasts::get_roast_head(db, roast_id));
  auto profile = TRY(machine(db));
  planning::clamp_changes(proposal.changes, plan_of(roast), planning::drum_limits(profile.drum));
  auto adoption = TRY(plan_adoption(db, roast, profile, proposal.changes));

  // One transaction: a failed write leaves all four as they were, so a retry
  // cannot add the offsets a second time.
  auto tx = TRY(db.transaction());
  TRY(beans::set_bean_calibration(db, adoption.bean_id, bean_record(adoption.state)));
  TRY(planning::put_machine_offsets(db, adoption.state.machine_offsets));
  auto next = TRY(plans::insert_plan(db, adoption.bean_id, adoption.flavor, adoption.base.batch_g, adoption.base.base,
                             adoption.next_plan, adoption.note));
  proposal.state = kAdopted;
  proposal.adopted_at = db::now();
  proposal.next_plan_id = next.id;
  TRY(calibration::store_proposal(db, roast_id, proposal));
  TRY(tx.commit());
  return CalResult{std::move(proposal), std::move(next)};
}

}  // namespace

AppResult<std::vector<planning::CalKindInfo>> cal_kinds(AppState& state, const Plan& plan) {
  const MachineProfile profile = TRY([&] {
    auto db = state.db.lock();
    return machine(*db);
  }());
  return planning::kind_rows(planning::screen_kinds(profile.drum.enabled), plan, planning::drum_limits(profile.drum));
}

AppResult<CalProposal> save_calibration(AppState& state, const std::string& roast_id, CalProposal proposal) {
  if (proposal.state == kAdopted) return err_of(AppError::invalid("已采纳的校准不能再改"));
  auto db = state.db.lock();
  return save_in(*db, roast_id, std::move(proposal));
}

AppResult<CalResult> adopt_calibration(AppState& state, const std::string& roast_id, CalProposal proposal) {
  auto db = state.db.lock();
  return adopt_in(*db, roast_id, std::move(proposal));
}

AppStatus reset_bean_calibration(AppState& state, const std::string& bean_id) {
  auto db = state.db.lock();
  return beans::set_bean_calibration(*db, bean_id, CalibrationState{});
}

AppStatus reset_machine_offsets(AppState& state) {
  auto db = state.db.lock();
  return planning::put_machine_offsets(*db, CalMap{});
}

}  // namespace zuvod::commands
