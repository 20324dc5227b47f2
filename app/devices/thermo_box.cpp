/*
 * Polls a thermocouple box over a serial line on a detached thread and hands the newest reading to
 * callers that never touch the port. run_reader opens the port and repeats poll_cycle, which
 * selects channels, reads a line, parses it and passes the temperatures through the jump filters.
 * Readings, error texts and raw replies land in Shared, and HbDevice only looks there and sets the
 * stop flag. Both sides own Shared jointly, so the thread can outlive the device.
 */
#include "app/devices/thermo_box.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <utf8cpp/utf8.h>

#include "platform/process.h"
#include "platform/thread.h"


namespace zuvod {
namespace {

// ---- text ----

// The first `count` characters (not bytes) of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count) {
  // utf8::next throws on malformed bytes, so the text must be valid already; the callers pass
  // replies that trim has repaired.
  auto it = text.begin();
  for (std::size_t i = 0; i < count && it != text.end(); ++i) utf8::next(it, text.end());
  return std::string(text.begin(), it);
}

// Empty fields are kept so that positions still match channels: "a,,b" gives three parts, and
// empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A decimal number as the box writes it: optional sign, digits with an
// optional point and exponent; "inf" and "nan" parse too (and are refused
// later as out of range).
std::optional<double> parse_number(std::string_view field) {
  // from_chars takes a minus sign but no plus, so one plus is dropped here. "+-5" keeps its plus
  // and is refused below.
  if (field.size() >= 2 && field[0] == '+' && field[1] != '-' && field[1] != '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The whole field must be consumed, so "21.5C" is refused and not read as 21.5.
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

bool is_fahrenheit_mark(const std::string& field) { return field == "f" || field == "F"; }

}  // namespace

namespace hb {

// The first value is always accepted. With last at 100 and a threshold of 30, 150 is held as
// pending; a following 155 is within 30 of it and becomes last, while a following 102 is close to
// last and clears the pending value.
bool ChannelFilter::offer(double v) {
  const bool accepted = !last || std::abs(v - *last) <= threshold || (pending && std::abs(v - *pending) <= threshold);
  if (accepted) {
    last = v;
    pending.reset();
  } else {
    // A newer outlier replaces the older one, so 150 followed by 200 leaves 200 waiting for
    // confirmation.
    pending = v;
  }
  return accepted;
}

// ---- the line protocol ----

Result<Port> open(const HbConfig& config) {
  const std::string path = port_text(config);
  if (path.empty()) return err("还没有选串口");
  serial::Settings settings;
  settings.baud = 9600;
  settings.data_bits = 8;
  settings.parity = serial::Parity::none;
  settings.stop_bits = 1;
  settings.timeout = std::chrono::milliseconds(40);
  auto port = serial::Port::open(path, settings);
  if (!port)
    return err(fmt::format("打不开串口 {}：{}。如果 Artisan 或别的软件正在用它，先把那个软件关掉", path, port.error()));
  // The box (and a USB adapter that resets it on open) needs a moment
  // before it listens.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return Port{std::move(*port), reply_timeout(config)};
}

// Input left over from an earlier command is discarded first, or a late reply would be taken as
// the answer to this one.
Result<std::string> exchange(Port& port, std::string_view command) {
  (void)port.port.discard_input();
  // judge_failure recognizes I/O failures by the opening words of these write and read messages,
  // so a change of wording must be made there too.
  if (auto w = port.port.write_all(command); !w) return err(fmt::format("写串口失败：{}", w.error().text));
  if (auto w = port.port.write_all(std::string_view("\n")); !w) return err(fmt::format("写串口失败：{}", w.error().text));

  // This pause comes before the deadline is set and adds to the wait: a reply timeout of 800 ms
  // gives up after about 900 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto deadline = Clock::now() + port.reply_timeout;
  std::string buffer;
  std::array<std::uint8_t, 64> chunk{};
  while (buffer.find('\n') == std::string::npos && Clock::now() < deadline) {
    auto got = port.port.read(chunk);
    if (!got) {
      if (got.error().transient()) continue;
      return err(fmt::format("读串口失败：{}", got.error().text));
    }
    if (*got == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    buffer.append(reinterpret_cast<const char*>(chunk.data()), *got);
  }
  // Without a newline line_end is npos and substr keeps all that arrived, so a timeout yields a
  // partial or empty line and not an error. Bytes after the first newline are dropped.
  const auto line_end = buffer.find('\n');
  return trim(std::string_view(buffer).substr(0, line_end));
}

Result<Reply> read_once(Port& port, std::string_view channels) {
  auto ack = TRY(hb::exchange(port, fmt::format("CHAN;{}", channels)));
  // Silence after CHAN is tolerated; only a non-empty answer that does not begin with '#' counts
  // as a refusal.
  if (!ack.empty() && ack.front() != '#')
    return err(fmt::format("机器没有接受选通道的命令（回了「{}」）", first_chars(ack, 40)));
  auto reply = TRY(hb::exchange(port, "READ"));
  // judge_failure matches the first words of this message to choose its Bluetooth advice.
  if (reply.empty()) return err("机器没有回应。检查串口选得对不对、机器有没有开，Artisan 是不是还连着它");
  return parse_reply(reply);
}

Reply parse_reply(std::string_view text) {
  std::vector<std::string> fields = split(text, ',');
  for (auto& f : fields) f = trim(f);
  // The unit mark counts only as the last field of a line with exactly four or six fields; any
  // other line is taken as Celsius.
  const bool fahrenheit = (fields.size() == 4 && is_fahrenheit_mark(fields[3])) ||
                          (fields.size() == 6 && is_fahrenheit_mark(fields[5]));
  auto value = [&](std::size_t i) -> std::optional<double> {
    if (i >= fields.size()) return std::nullopt;
    auto v = parse_number(fields[i]);
    if (!v) return std::nullopt;
    // Conversion precedes the range check, so the limits apply in °C: 500 marked F becomes 260 and
    // passes, while an unmarked 500 is dropped.
    if (fahrenheit) *v = (*v - 32) / 1.8;
    if (!std::isfinite(*v) || *v < -40 || *v > 450) return std::nullopt;
    return v;
  };
  return Reply{value(0), value(1), value(2), std::string(text)};
}

Result<std::optional<Reading>> poll_cycle(Port& port, const HbConfig& config, JumpFilter& filter,
                                          std::vector<std::string>& raw_lines) {
  // Cleared before the first exchange, so a cycle that gets no reply leaves it empty and
  // run_reader keeps the previous raw text.
  raw_lines.clear();
  auto main = TRY(read_once(port, kMainChannels));
  raw_lines.push_back(main.raw);

  // The third value is the bean and the second the environment unless swap is set. A missing bean
  // value fails the cycle, a missing environment value does not.
  const auto bt = config.swap ? main.t2 : main.t3;
  const auto et = config.swap ? main.t3 : main.t2;
  if (!bt) return err(fmt::format("豆温没有读数（机器回的是「{}」）。检查豆温探头有没有插好", first_chars(main.raw, 40)));

  Reading reading;
  reading.at = main.t1;
  if (config.extra) {
    // The second set is a bonus: when it fails, the reading goes on without it.
    if (auto extra = read_once(port, kExtraChannels)) {
      // The box is now on the extra channels; the next cycle is unaffected because read_once
      // selects its channels before every READ.
      raw_lines.push_back(extra->raw);
      reading.it = extra->t2;
      reading.dt = extra->t3;
      if (extra->t1) reading.at = extra->t1;
    }
  }

  // The environment filter runs before the bean check, so it advances even in a cycle whose bean
  // value is held. A missing or rejected value leaves et_out at the last accepted one.
  if (et && filter.et.offer(*et)) filter.et_out = *et;
  if (!filter.bt.offer(*bt)) return std::optional<Reading>{};
  reading.bt = *bt;
  reading.et = filter.et_out;
  return std::optional<Reading>{reading};
}

void close(Port port) {
  (void)port.port.discard_all();
  port.port.close();
}

// ---- other copies ----

std::vector<std::string> earlier_instances() { return process::instances_of(kExecutableName, process::own_id()); }

// Works by exclusion: a name with a wired marker or a leading "com" is not Bluetooth, and whatever
// remains is. "COM3" gives false, "/dev/cu.HBroaster" true.
bool is_bluetooth_port(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const std::string_view wired : {"usbserial", "usbmodem", "slab", "ttyusb", "ttyacm"})
    if (lower.find(wired) != std::string::npos) return false;
  return !lower.starts_with("com");
}

PollFailure judge_failure(std::string text, int failures, std::string_view port) {
  if (failures >= 3 && text.starts_with("机器没有回应") && is_bluetooth_port(port))
    text = "蓝牙连着，但机器一直没有回应。建议改用 USB 线：插上后在设置里点串口旁边的刷新，选 usbserial 那个";
  // Worked out before text is moved into the result. A silent box never asks for a reopen; only
  // the third I/O failure in a row does.
  const bool io_failure = text.starts_with("写串口失败") || text.starts_with("读串口失败");
  return PollFailure{std::move(text), io_failure && failures >= 3};
}

// ---- shared state ----

Shared::Shared(Now now) : now_(std::move(now)) {}

// Sleeps in slices of at most 25 ms so that a stop request is noticed soon, even during a long
// wait.
void Shared::wait(std::chrono::nanoseconds duration) const {
  const auto deadline = Clock::now() + duration;
  for (;;) {
    if (stop.load()) return;
    const auto now = Clock::now();
    if (now >= deadline) return;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(25)));
  }
}

// The warning about other copies replaces any message, but the opening text appears only when no
// error is set, so the reason for a failed open stays visible during retries.
void Shared::note_opening(const std::vector<std::string>& others, std::string_view port) {
  std::lock_guard lock(error_mutex_);
  if (!others.empty())
    error_ = fmt::format(
        "之前打开的 App 没有完全退出（进程 {}），可能还占着蓝牙串口，这个 App 就连不上。重启电脑就能清掉它们",
        join(others, "、"));
  else if (!error_)
    error_ = fmt::format(
        "正在打开串口 {}。蓝牙要等机器开机并连上，一直停在这里就看机器开了没有、系统蓝牙里 HBroaster 是不是已连接", port);
}

// The reader may block inside open, so the start time is left here for read to notice an open that
// hangs.
void Shared::begin_open() {
  std::lock_guard lock(opening_mutex_);
  opening_ = now_();
}

void Shared::end_open() {
  std::lock_guard lock(opening_mutex_);
  opening_.reset();
}

void Shared::set_error(std::string text) {
  std::lock_guard lock(error_mutex_);
  error_ = std::move(text);
}

void Shared::set_raw(std::string text) {
  std::lock_guard lock(raw_mutex_);
  raw_ = std::move(text);
}

// The error lock is released before the latest lock is taken. read locks latest first and error
// afterwards, so holding both here in the opposite order could deadlock.
void Shared::record_reading(const Reading& reading) {
  {
    std::lock_guard lock(error_mutex_);
    error_.reset();
  }
  std::lock_guard lock(latest_mutex_);
  latest_ = Latest{reading, now_(), false};
}

void Shared::record_held() {
  {
    std::lock_guard lock(error_mutex_);
    error_.reset();
  }
  std::lock_guard lock(latest_mutex_);
  // A reading stamped at 0 s and held at 2 s is restamped to 2 s; a second hold at 4 s changes
  // nothing, so it goes stale after 9 s.
  if (latest_ && !latest_->renewed) {
    latest_->at = now_();
    latest_->renewed = true;
  }
}

Result<Reading> Shared::read() const {
  std::lock_guard latest_lock(latest_mutex_);
  const auto now = now_();
  // A fresh reading wins over any error, so failures shorter than 7 s do not interrupt the caller.
  if (latest_ && now - latest_->at <= kFreshFor) return latest_->reading;
  {
    std::lock_guard opening_lock(opening_mutex_);
    // Checked before the stored error, because a reader stuck in open cannot update that text
    // itself.
    if (opening_ && now - *opening_ > kOpenStuckAfter)
      return err("系统的蓝牙串口没有响应。先把烘豆机断电再开；还不行就重启电脑");
  }
  std::lock_guard error_lock(error_mutex_);
  return err(error_.value_or("正在连接设备"));
}

// Keeps counting after read has begun to refuse the reading, and starts again from the hold when
// record_held renews it.
std::optional<double> Shared::reading_age() const {
  std::lock_guard lock(latest_mutex_);
  if (!latest_) return std::nullopt;
  const auto age = now_() - latest_->at;
  if (age <= Clock::duration::zero()) return 0.0;
  return std::chrono::duration<double>(age).count();
}

std::optional<std::string> Shared::raw() const {
  std::lock_guard lock(raw_mutex_);
  return raw_;
}

// ---- the reader thread ----

void run_reader(std::string port_name, HbConfig config, std::shared_ptr<Shared> shared) {
  config.port = port_name;
  std::optional<Port> port;
  JumpFilter filter;
  std::vector<std::string> raw_lines;
  int failures = 0;

  while (!shared->stop.load()) {
    const auto pass_start = Clock::now();
    if (!port) {
      shared->note_opening(earlier_instances(), port_name);
      shared->begin_open();
      auto opened = open(config);
      shared->end_open();
      if (opened) {
        port = std::move(*opened);
        shared->set_error(fmt::format(
            "串口 {} 已打开，正在等机器回复。一直停在这里就看机器开了没有，或者把等待回复调长一点", port_name));
      } else {
        shared->set_error(std::move(opened).error());
        shared->wait(kPollPeriod);
      }
      continue;
    }

    auto outcome = poll_cycle(*port, config, filter, raw_lines);
    // Done even when the cycle failed, so a reply without a bean temperature can still be
    // inspected.
    if (!raw_lines.empty()) shared->set_raw(join(raw_lines, "  |  "));
    if (outcome) {
      if (*outcome)
        shared->record_reading(**outcome);
      else
        shared->record_held();
      // A held value also ends the run of failures, since the box did answer.
      failures = 0;
    } else {
      ++failures;
      auto failure = judge_failure(std::move(outcome).error(), failures, port_name);
      shared->set_error(std::move(failure.text));
      if (failure.reopen) {
        hb::close(std::move(*port));
        // Moving the port out leaves the optional engaged; the reset is what makes the next pass
        // open it again.
        port.reset();
        shared->wait(kPollPeriod);
        failures = 0;
        continue;
      }
    }
    // The time already spent is deducted, so polls start about 2 s apart and a slower cycle is
    // followed at once by the next.
    const auto spent = Clock::now() - pass_start;
    if (spent < kPollPeriod) shared->wait(kPollPeriod - spent);
  }

  if (port) hb::close(std::move(*port));
  // Set after the port is closed, so a shutdown that sees it knows the port has been released.
  shared->exited.store(true);
}

}  // namespace hb

// ---- the device ----

std::unique_ptr<HbDevice> HbDevice::start(const HbConfig& config, std::string_view profile_name) {
  const std::string port = hb::port_text(config);
  auto shared = std::make_shared<hb::Shared>();
  auto device = std::make_unique<HbDevice>(fmt::format("{} · {}", hb::trim(profile_name), port), shared);
  start_with(port, config, std::move(shared));
  return device;
}

void HbDevice::start_with(std::string port, const HbConfig& config, std::shared_ptr<hb::Shared> shared) {
  // The thread gets its own copies of config and shared. shared is copied, not moved, because the
  // failure branch below still needs it.
  auto started = threads::start_detached([port = std::move(port), config, shared]() mutable {
    hb::run_reader(std::move(port), config, std::move(shared));
  });
  if (!started) shared->set_error(fmt::format("读串口的线程启动不了：{}", started.error()));
}

HbDevice::HbDevice(std::string name, std::shared_ptr<hb::Shared> shared)
    : name_(std::move(name)), shared_(std::move(shared)) {}

// Dropping never waits: the thread sees stop at its next check and closes
// its port then.
HbDevice::~HbDevice() { shared_->stop.store(true); }

Result<Reading> HbDevice::read(double /*step*/) { return shared_->read(); }

std::optional<std::string> HbDevice::raw_reply() const { return shared_->raw(); }

std::optional<double> HbDevice::reading_age() const { return shared_->reading_age(); }

// The wait is bounded because a reader blocked in open cannot see stop until that call returns.
void HbDevice::shutdown() {
  shared_->stop.store(true);
  const auto deadline = hb::Clock::now() + hb::kShutdownWait;
  while (!shared_->exited.load() && hb::Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace zuvod
