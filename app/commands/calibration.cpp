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
    auto version = plans::get_plan(db, *roast.plan_id);
    if (!version) return err_of(std::move(version).error());
    return AdoptionBase{std::move(version->base_plan), version->batch_g};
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
  auto roast = roasts::get_roast(db, roast_id);
  if (!roast) return err_of(std::move(roast).error());
  // A late autosave must not reopen a proposal that was adopted meanwhile.
  if (calibration::is_adopted(roast->calibration)) return err_of(AppError::invalid("已采纳的校准不能再改"));
  auto profile = machine(db);
  if (!profile) return err_of(std::move(profile).error());
  const auto drum = planning::drum_limits(profile->drum);
  planning::clamp_changes(proposal.changes, plan_of(*roast), drum);
  planning::clamp_changes(proposal.deferred, plan_of(*roast), drum);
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
  auto bean = beans::get_bean(db, *roast.bean_id);
  if (!bean) return err_of(std::move(bean).error());
  Adoption out{*roast.bean_id, flavor_of(roast), {}, {}, {}, {}};
  auto base = adoption_base(db, roast);
  if (!base) return err_of(std::move(base).error());
  out.base = std::move(base).value();
  auto offsets = planning::bounded_machine_offsets(db);
  if (!offsets) return err_of(std::move(offsets).error());
  out.state = planning::working_state(bean->calibration, *offsets);
  out.state.adopt(changes, out.flavor.style);
  out.next_plan = planning::calibrated_plan(out.base.base, out.state, out.flavor.style, machine).plan;
  out.note = fmt::format("采纳 #{} 的校准（{} 项）", roast.number, counted_changes(changes));
  return out;
}

AppResult<CalResult> adopt_in(Db& db, const std::string& roast_id, CalProposal proposal) {
  auto roast = roasts::get_roast(db, roast_id);
  if (!roast) return err_of(std::move(roast).error());
  auto profile = machine(db);
  if (!profile) return err_of(std::move(profile).error());
  planning::clamp_changes(proposal.changes, plan_of(*roast), planning::drum_limits(profile->drum));
  auto adoption = plan_adoption(db, *roast, *profile, proposal.changes);
  if (!adoption) return err_of(std::move(adoption).error());

  // One transaction: a failed write leaves all four as they were, so a retry
  // cannot add the offsets a second time.
  auto tx = db.transaction();
  if (!tx) return err_of(std::move(tx).error());
  if (auto s = beans::set_bean_calibration(db, adoption->bean_id, bean_record(adoption->state)); !s) return err_of(s.error());
  if (auto s = planning::put_machine_offsets(db, adoption->state.machine_offsets); !s) return err_of(s.error());
  auto next = plans::insert_plan(db, adoption->bean_id, adoption->flavor, adoption->base.batch_g, adoption->base.base,
                             adoption->next_plan, adoption->note);
  if (!next) return err_of(std::move(next).error());
  proposal.state = kAdopted;
  proposal.adopted_at = db::now();
  proposal.next_plan_id = next->id;
  if (auto s = calibration::store_proposal(db, roast_id, proposal); !s) return err_of(s.error());
  if (auto s = tx->commit(); !s) return err_of(s.error());
  return CalResult{std::move(proposal), std::move(next).value()};
}

}  // namespace

AppResult<std::vector<planning::CalKindInfo>> cal_kinds(AppState& state, const Plan& plan) {
  AppResult<MachineProfile> profile = [&] {
    auto db = state.db.lock();
    return machine(*db);
  }();
  if (!profile) return err_of(std::move(profile).error());
  return planning::kind_rows(planning::screen_kinds(profile->drum.enabled), plan, planning::drum_limits(profile->drum));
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
