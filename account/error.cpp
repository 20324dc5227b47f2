#include "account/error.h"

#include "core/unitext.h"

namespace zuvod::account {

std::string AccountError::display() const {
  switch (kind_) {
    case Kind::Network: return "没有网络，连不上账号服务";
    case Kind::TimedOut: return "账号服务没有及时回应，请稍后再试";
    case Kind::NotSignedIn: return "还没有登录";
    case Kind::Expired: return "登录已过期，请重新登录";
    case Kind::BadCode: return "验证码不对";
    case Kind::BadEmail: return "邮箱格式不对";
    case Kind::SlowDown: return "太频繁了，等一分钟再试";
    case Kind::NoCredit: return "AI 点数用完了";
    case Kind::WrongPassword: return "邮箱或密码不对";
    case Kind::WeakPassword: return "密码至少要 8 位";
    case Kind::Server: break;
  }
  return "账号服务出错：" + message_;
}

AccountError AccountError::server(std::string_view message) {
  // Enough bytes for one character past the limit, so a long text is
  // decoded only as far as its cut.
  const std::string_view head = message.substr(0, (kLongestMessage + 1) * 4);
  return AccountError(Kind::Server, unitext::limit_chars(head, kLongestMessage));
}

AccountError unexpected_answer(const std::string& why) { return AccountError::server("unexpected answer: " + why); }

}  // namespace zuvod::account
