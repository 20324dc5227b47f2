/*
 * Polls a Modbus instrument on a detached thread and lets the caller pick up the latest
 * temperature without waiting for the wire. run_polls opens a serial or TCP link, poll reads and
 * filters the channels, and Shared::record stores the outcome that ModbusDevice::read later
 * fetches through Shared::current. The thread and the device share ownership of Shared, since the
 * thread may outlive the device, whose destructor only asks it to stop. Failures travel as
 * messages in Shared and surface once no fresh reading is left.
 */
#include "app/devices/modbus.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace zuvod::modbus {

namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

serial::Parity serial_parity(Parity p) {
  switch (p) {
    case Parity::even:
      return serial::Parity::even;
    case Parity::odd:
      return serial::Parity::odd;
    case Parity::none:
      break;
  }
  return serial::Parity::none;
}

constexpr std::string_view kUndecodable = "寄存器里的值按当前的数据格式解不出来，检查数据格式设置";
constexpr std::string_view kConnecting = "正在连接设备";

bool plausible(double v) { return v >= kLowestPlausible && v <= kHighestPlausible; }

// Stops at the maximum instead of wrapping to 0, which would make a long run of bad or held values
// look like a new one.
std::uint32_t bumped(std::uint32_t n) { return n == UINT32_MAX ? n : n + 1; }

std::string io_message(const tcp::IoError& e) {
  if (e.timed_out()) return "设备没有回应";
  return fmt::format("网络连接断了：{}", e.text);
}

}  // namespace

// ---- links ----

Result<Registers> RtuLink::read_registers(const ReadRequest& req) {
  // Modbus RTU marks the start of a frame by silence on the line, so the pause has to come before
  // the request is sent.
  std::this_thread::sleep_for(silent_gap_);
  (void)port_.discard_input();  // stale bytes would only be taken for the reply
  const auto request = rtu_request(req);
  if (auto w = port_.write_all(request); !w) return err(fmt::format("写串口失败：{}", w.error().text));

  const auto deadline = SteadyClock::now() + reply_timeout_;
  std::vector<std::uint8_t> received;
  std::array<std::uint8_t, 64> chunk{};
  for (;;) {
    // Completeness before the deadline: a reply finished by the last read still counts.
    const std::size_t expected = rtu_expected_length(received);
    // An expected length of 0 means too little has arrived to tell, so reading goes on.
    if (expected != 0 && received.size() >= expected) {
      auto parsed = parse_rtu_reply(req, received);
      if (!parsed) return err(parsed.error().message());
      return std::move(parsed).value();
    }
    if (SteadyClock::now() >= deadline) {
      // Silence and a broken-off reply get different messages: the first points to wiring or
      // station number, the second to a frame that started but never finished.
      if (received.empty()) return err(fmt::format("站号 {} 没有回应。检查接线、站号和串口参数", req.slave));
      return err(ReplyError{ReplyError::Kind::Incomplete}.message());
    }
    auto n = port_.read(chunk);
    if (!n) {
      // Goes round again without giving up; the deadline still bounds how often.
      if (n.error().transient()) continue;
      return err(fmt::format("读串口失败：{}", n.error().text));
    }
    if (*n == 0) {
      // Keeps the loop from spinning when a read comes back empty at once.
      std::this_thread::sleep_for(milliseconds(5));
      continue;
    }
    received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

Result<TcpLink> TcpLink::connect(const std::string& host, std::uint16_t port, milliseconds timeout) {
  auto address = tcp::resolve_first(host, port);
  if (!address) return err(fmt::format("找不到网络地址 {}:{}", host, port));
  // Connecting gets at least a second even when the reply timeout is shorter: 100 ms becomes 1000
  // ms here, while the exchanges keep 100.
  auto stream = tcp::Stream::connect(*address, std::max(timeout, milliseconds(1000)));
  if (!stream) return err(fmt::format("连不上 {}:{}：{}", host, port, stream.error().text));
  // Neither setting is essential: the exchange works without them, only slower or unbounded.
  (void)stream->set_nodelay();
  (void)stream->set_timeouts(timeout);
  return TcpLink(std::move(stream).value());
}

Result<Registers> TcpLink::read_registers(const ReadRequest& req) {
  // Each request gets a new number, wrapping from 65535 to 0, and parse_tcp_reply receives it to
  // check the reply against.
  transaction_ = static_cast<std::uint16_t>(transaction_ + 1);
  const auto request = tcp_request(transaction_, req);
  if (auto sent = stream_.send_all(request); !sent) return err(io_message(sent.error()));

  // The seven header bytes are the transaction, protocol and length fields of two bytes each, then
  // the unit. They are read first because the size of the rest is known only from the length.
  std::vector<std::uint8_t> frame(7);
  if (auto got = stream_.receive_exact(frame); !got) return err(io_message(got.error()));
  const std::size_t length = static_cast<std::size_t>((frame[4] << 8) | frame[5]);
  // The length counts the unit byte plus the PDU, which has at least a function code and at most
  // 253 bytes. Checking it here also keeps the resize below from cutting into the seven bytes
  // already read.
  if (length < 2 || length > 254) return err(ReplyError{ReplyError::Kind::Incomplete}.message());
  // The length leaves out the six bytes before the unit. A reply with one register has a length of
  // 5, so the frame is 11 bytes and 4 are still to come.
  frame.resize(length + 6);
  if (auto got = stream_.receive_exact(std::span(frame).subspan(7)); !got) return err(io_message(got.error()));

  auto parsed = parse_tcp_reply(transaction_, req, frame);
  if (!parsed) return err(parsed.error().message());
  return std::move(parsed).value();
}

// Waits 38.5 bit times, which is 3.5 characters of 11 bits: about 4 ms at 9600 baud. Fast lines
// are held to at least 2 ms, and rates below 1200 count as 1200, which caps the gap near 32 ms and
// avoids dividing by zero.
Duration silent_gap(std::uint32_t baud) {
  const double seconds = std::max(38.5 / std::max<double>(baud, 1200), 0.002);
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

milliseconds reply_timeout(std::uint64_t timeout_ms) {
  // Limited while still unsigned, so a huge setting cannot turn negative in the cast.
  const std::uint64_t held = timeout_ms < 100 ? 100 : (timeout_ms > 5000 ? 5000 : timeout_ms);
  return milliseconds(static_cast<milliseconds::rep>(held));
}

Result<std::unique_ptr<Link>> open(const ModbusConfig& config) {
  TRY(config.check());
  const auto timeout = reply_timeout(config.timeout_ms);
  if (config.transport == Transport::tcp) {
    auto link = TRY(TcpLink::connect(trimmed(config.host), config.tcp_port, timeout));
    return std::unique_ptr<Link>(std::make_unique<TcpLink>(std::move(link)));
  }
  const std::string path = trimmed(config.port);
  serial::Settings settings;
  settings.baud = config.baud;
  settings.data_bits = config.data_bits == 7 ? 7 : 8;
  settings.parity = serial_parity(config.parity);
  settings.stop_bits = config.stop_bits == 2 ? 2 : 1;
  // Kept short so that read_registers gets back to its own deadline often; the whole reply is
  // bounded by timeout, not by this.
  settings.timeout = milliseconds(40);
  auto port = serial::Port::open(path, settings);
  if (!port)
    return err(fmt::format("打不开串口 {}：{}。如果 Artisan 或别的软件正在用它，先把那个软件关掉", path, port.error()));
  return std::unique_ptr<Link>(std::make_unique<RtuLink>(std::move(port).value(), timeout, silent_gap(config.baud)));
}

// ---- decoding ----

Result<double> decode_value(const Registers& regs, NumberFormat format, double divisor, TempUnit unit) {
  const bool two_words = format == NumberFormat::float32 || format == NumberFormat::float32_swapped;
  // Checked before any register is touched; the float formats need two words and the others one.
  if (regs.size() < (two_words ? 2u : 1u)) return err(std::string(kUndecodable));
  const std::uint16_t r0 = regs[0];
  double value = 0;
  switch (format) {
    case NumberFormat::int16:
      // Reinterprets the word as signed, so 65526 reads as -10.
      value = static_cast<std::int16_t>(r0);
      break;
    case NumberFormat::uint16:
      value = r0;
      break;
    case NumberFormat::float32:
      // The first register holds the high word: 0x4348 followed by 0x0000 is 200.0. Widening
      // before the shift keeps the top bit out of a signed int. The swapped format takes the same
      // words in the other order.
      value = std::bit_cast<float>(static_cast<std::uint32_t>(r0) << 16 | regs[1]);
      break;
    case NumberFormat::float32_swapped:
      value = std::bit_cast<float>(static_cast<std::uint32_t>(regs[1]) << 16 | r0);
      break;
    case NumberFormat::bcd: {
      int digits = 0;
      // Reads four decimal digits from the highest nibble down: 0x1234 gives 1234, while 0x12A4 is
      // refused because A is no digit.
      for (int shift = 12; shift >= 0; shift -= 4) {
        const int digit = (r0 >> shift) & 0xF;
        if (digit > 9) return err(std::string(kUndecodable));
        digits = digits * 10 + digit;
      }
      value = digits;
      break;
    }
  }
  // A divisor that is zero, negative or NaN counts as 1.
  value /= divisor > 0 ? divisor : 1.0;
  // A NaN or infinity from the instrument is a failed read, never a temperature.
  if (!std::isfinite(value)) return err(std::string(kUndecodable));
  // Comes after the division, because the divisor applies to the instrument's own unit: a raw 3920
  // with divisor 10 is 392 °F, which gives 200 °C.
  if (unit == TempUnit::f) value = (value - 32) / 1.8;
  return value;
}

Result<double> decode_register(Link& link, const Channel& channel, TempUnit unit) {
  const bool two_words =
      channel.format == NumberFormat::float32 || channel.format == NumberFormat::float32_swapped;
  // The word count must follow the same format rule as decode_value, or the reply would be too
  // short to decode.
  const ReadRequest req{channel.slave, channel.function, channel.reg, static_cast<std::uint16_t>(two_words ? 2 : 1)};
  auto regs = TRY(link.read_registers(req));
  return decode_value(regs, channel.format, channel.divisor, unit);
}

// ---- polling ----

bool JumpFilter::offer(double value) {
  const bool jumps = last && std::abs(value - *last) > kJumpLimit;
  // A jump is believed only when the next value offered lands near it. If the limit were 20, then
  // after 200 a lone 260 is held, a following 262 is accepted, and a following 201 is accepted
  // with the 260 forgotten. Another far value replaces the pending one and waits in turn. The
  // first value ever offered passes, as there is nothing to compare it with.
  if (jumps && !(pending && std::abs(value - *pending) <= kJumpLimit)) {
    pending = value;
    return false;
  }
  last = value;
  pending.reset();
  return true;
}

PollOutcome poll(Link& link, const ModbusConfig& config, PollFilter& filter) {
  using K = PollOutcome::Kind;
  auto bt = decode_register(link, config.bt, config.unit);
  if (!bt) return PollOutcome{K::Failed, {}, fmt::format("豆温：{}", bt.error())};
  const double value = *bt;

  if (!plausible(value)) {
    filter.bad_count = bumped(filter.bad_count);
    // The first two implausible values are skipped and keep the old reading current; from the
    // third on, the poll fails. Only an accepted bean temperature resets the count, so a held jump
    // in between does not.
    if (filter.bad_count <= 2) return PollOutcome{K::Skip, {}, {}, true};
    return PollOutcome{
        K::Failed, {}, fmt::format("豆温探头读到 {:.1f}°C，不像温度。检查热电偶有没有松，或者寄存器设置对不对", value)};
  }
  if (!filter.bt.offer(value)) {
    filter.holds = bumped(filter.holds);
    // Only the first hold renews the old reading. If values keep being held, it ages out instead
    // of being shown as live.
    return PollOutcome{K::Skip, {}, {}, filter.holds == 1};
  }
  filter.bad_count = 0;
  filter.holds = 0;

  if (config.et.enabled) {
    // A bad ET never fails the poll; the last accepted one stays.
    auto et = decode_register(link, config.et, config.unit);
    if (et && plausible(*et) && filter.et.offer(*et)) filter.et_out = *et;
  }
  Reading reading;
  reading.bt = value;
  // May be older than bt, since it repeats the last accepted value when this poll brought none.
  reading.et = filter.et_out;
  return PollOutcome{K::NewReading, reading, {}};
}

// ---- the device ----

bool Shared::wait(Duration d) {
  // Returns true when stopping was requested and false when the time ran out. Sleeping in slices
  // of at most kStopCheck lets a long pause end soon after the request.
  const auto deadline = SteadyClock::now() + d;
  for (;;) {
    if (stop_requested()) return true;
    const auto now = SteadyClock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Duration>(deadline - now, kStopCheck));
  }
}

void Shared::set_error(std::optional<std::string> text) {
  std::lock_guard lock(error_mutex_);
  last_error_ = std::move(text);
}

void Shared::record(const PollOutcome& outcome, TimePoint now) {
  switch (outcome.kind) {
    case PollOutcome::Kind::Failed:
      // The latest reading is left in place, so a short fault stays hidden until that reading ages
      // out.
      set_error(outcome.message);
      return;
    case PollOutcome::Kind::NewReading: {
      // set_error releases its mutex before the other one is taken. current holds both, latest
      // first, so holding them here in the opposite order could deadlock.
      set_error(std::nullopt);
      std::lock_guard lock(latest_mutex_);
      latest_ = std::make_pair(outcome.reading, now);
      return;
    }
    case PollOutcome::Kind::Skip: {
      set_error(std::nullopt);
      if (!outcome.renews) return;
      // Only a reading that is still current can be kept current; one that
      // has already aged out must not come back as live.
      std::lock_guard lock(latest_mutex_);
      if (latest_ && now - latest_->second <= kFreshFor) latest_->second = now;
      return;
    }
  }
}

Result<Reading> Shared::current(TimePoint now) const {
  std::lock_guard latest_lock(latest_mutex_);
  // A fresh reading wins over a recorded error. Without one the error is given, and with neither
  // the device counts as still connecting.
  if (latest_ && now - latest_->second <= kFreshFor) return latest_->first;
  std::lock_guard error_lock(error_mutex_);
  if (last_error_ && !last_error_->empty()) return err(*last_error_);
  return err(std::string(kConnecting));
}

namespace {

void run_polls(const std::shared_ptr<Shared>& shared, const ModbusConfig& config, const Environment& env) {
  PollFilter filter;  // outlives reopening: a reopened link keeps the filter's memory
  while (!shared->stop_requested()) {
    auto opened = env.open(config);
    if (!opened) {
      shared->set_error(opened.error());
      if (shared->wait(kReopenDelay)) return;
      continue;
    }
    std::unique_ptr<Link> link = std::move(opened).value();
    int failures = 0;
    for (;;) {
      const auto started = SteadyClock::now();
      const PollOutcome outcome = poll(*link, config, filter);
      shared->record(outcome, env.now());
      if (outcome.kind == PollOutcome::Kind::Failed) {
        // Three failures in a row give up the link; a skipped poll counts as contact and starts
        // the count again. A stop request ends the thread, otherwise the outer loop reopens the
        // link.
        if (++failures >= 3) {
          link.reset();  // lets the port or connection go before the pause
          if (shared->wait(kReopenDelay)) return;
          break;
        }
      } else {
        failures = 0;
      }
      const auto took = SteadyClock::now() - started;
      // The time the poll took comes out of the interval, which keeps the pace steady. A poll that
      // overran goes straight on but still checks for a stop.
      const bool stop = took < kPollInterval ? shared->wait(kPollInterval - took) : shared->stop_requested();
      if (stop) return;
    }
  }
}

}  // namespace

std::unique_ptr<ModbusDevice> ModbusDevice::start(const ModbusConfig& config, std::string_view label) {
  return start_with(config, label, Environment{});
}

std::unique_ptr<ModbusDevice> ModbusDevice::start_with(const ModbusConfig& config, std::string_view label,
                                                       Environment env) {
  auto shared = std::make_shared<Shared>();
  std::string name = fmt::format("{} · {}", trimmed(label), config.address());
  // Copied before env is moved into the thread's closure. Readings are stamped and aged by the
  // same clock function, so their times can be compared.
  Clock now = env.now;
  if (!threads::start_detached([shared, config, env = std::move(env)] { run_polls(shared, config, env); }))
    std::abort();  // no thread, no device: nothing sensible to fall back on
  return std::unique_ptr<ModbusDevice>(new ModbusDevice(std::move(name), config.et.enabled, shared, std::move(now)));
}

// Does not wait for the thread, so the port or connection may stay open until the current exchange
// ends and the request is noticed.
ModbusDevice::~ModbusDevice() { shared_->request_stop(); }

Result<Reading> ModbusDevice::read(double /*dt*/) { return shared_->current(now_()); }

}  // namespace zuvod::modbus

