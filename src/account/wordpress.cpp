/*
 * Sends requests to a site's WordPress REST API through curl and turns the outcome into JSON
 * replies. wp_test and wp_publish take the same path: trim the site address, require http or
 * https, build the credentials configuration, run curl, and pass its answer to their reply
 * function. A failure before an HTTP answer exists gives a reply without a code, while an HTTP
 * refusal carries its status in code. The post body travels in a temporary file tied to the
 * duration of wp_publish.
 */
#include "wordpress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/fileio.h"
#include "core/text.h"
#include "curl_runner.h"

namespace fs = std::filesystem;

namespace vantorel {
namespace {

constexpr const char* kSchemeError = "站点地址要以 http/https 开头";

Json failure(const std::string& error) { return Json(SortedJson{{"ok", false}, {"error", error}}); }

Json http_failure(std::int32_t status, const std::string& error) {
  return Json(SortedJson{{"code", status}, {"error", error}, {"ok", false}});
}

// The first `count` characters (Unicode scalar values) of valid UTF-8.
std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) utf8_next(text, at);
  return text.substr(0, at);
}

std::string excerpt_failure_text(std::int32_t status, const std::string& body, std::size_t chars) {
  return "HTTP " + std::to_string(status) + ": " + first_chars(body, chars);
}

// A reply body read as JSON; anything else counts as an empty object.
SortedJson body_object(const std::string& body) {
  std::optional<Json> parsed = parse_reply_json(body);
  return parsed && parsed->is_object() ? SortedJson(*parsed) : SortedJson::object();
}

// The curl configuration that gives the user name and password for HTTP Basic authentication.
std::optional<std::string> credentials_config(const WpLogin& login) {
  // A nullopt means the credentials cannot be written as a configuration line; both callers then
  // stop before curl is started.
  return curl_config_line("user", login.user + ":" + login.pass);
}

constexpr const char* kUnusableCredentials = "用户名或应用密码里有无法使用的字符";

// The post body in a file of its own: made exclusively (never an existing file or a planted
// link), readable by the user alone, removed when dropped.
class BodyFile {
 public:
  explicit BodyFile(fs::path path) : path_(std::move(path)) {}
  ~BodyFile() {
    // Only a file this object made is removed. When open fails because the name is taken, created_
    // is still false and the other file stays.
    if (created_) ::unlink(path_.c_str());
  }
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  std::optional<std::string> write(const std::string& bytes) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return system_error_text(errno);
    // Set before the first write, so that a file left incomplete by a write error is removed as
    // well.
    created_ = true;
    std::optional<std::string> error;
    // write may take fewer bytes than offered: if 4096 of 10000 are taken, the next round starts
    // at 4096 with 5904 left. An interrupted call (EINTR) is repeated, and any other error ends
    // the loop.
    for (std::size_t done = 0; done < bytes.size() && !error;) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      else if (errno != EINTR) error = system_error_text(errno);
    }
    // Some file systems report a failed write only at close, so its result counts too; an earlier
    // error is kept because it is the first cause.
    if (::close(fd) != 0 && !error) error = system_error_text(errno);
    return error;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool created_ = false;
};

fs::path body_file_path() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / ("lxr_wp_" + std::to_string(now_ms()) + ".json");
}

}  // namespace

std::string wp_site_base(const std::string& site) {
  // "host//" becomes "host", so appending "/wp-json" gives a single slash. A text of slashes alone
  // has no other character to find and gives an empty result.
  const std::size_t end = site.find_last_not_of('/');
  return end == std::string::npos ? std::string() : site.substr(0, end + 1);
}

Json wp_test(const WpLogin& login) {
  const std::string site = wp_site_base(login.site);
  if (site.empty() || !is_http_address(site)) return failure(kSchemeError);
  std::optional<std::string> config = credentials_config(login);
  if (!config) return failure(kUnusableCredentials);

  // "-K -" makes curl read the configuration passed as the second argument from its standard
  // input.
  CurlResult result = curl_request(
      {"-K", "-", "-H", "Accept: application/json", "--url", site + "/wp-json/wp/v2/users/me"}, *config);
  if (auto* error = std::get_if<std::string>(&result)) return failure(*error);
  return wp_test_reply(std::get<CurlReply>(result));
}

Json wp_test_reply(const CurlReply& reply) {
  switch (reply.status) {
    case 200: {
      // The status alone decides success; a 200 whose body is not a JSON object, or has no text
      // name, still gives ok true, with an empty user.
      const SortedJson me = body_object(reply.body);
      auto name = me.find("name");
      return Json(SortedJson{{"ok", true}, {"user", name != me.end() && name->is_string() ? name->get<std::string>() : ""}});
    }
    case 401:
    case 403: return http_failure(reply.status, "认证失败。请确认用的是「应用程序密码」而不是登录密码");
    case 404: return http_failure(404, "找不到 /wp-json/。可能站点关闭了 REST API，或不是 WordPress");
    default: return http_failure(reply.status, excerpt_failure_text(reply.status, reply.body, 120));
  }
}

Json wp_publish(const WpLogin& login, const WpPost& post) {
  const std::string site = wp_site_base(login.site);
  if (site.empty()) return failure("站点地址为空");
  if (!is_http_address(site)) return failure(kSchemeError);
  std::optional<std::string> config = credentials_config(login);
  if (!config) return failure(kUnusableCredentials);

  const std::string status = post.status.value_or("draft");
  const SortedJson body{{"content", post.content}, {"status", status}, {"title", post.title}};
  // The file must outlive curl_request, because curl opens it by name. The destructor then removes
  // it on every return path.
  BodyFile file(body_file_path());
  // With the replace handler, invalid UTF-8 in the title or content becomes U+FFFD; the default
  // handler would throw.
  if (auto error = file.write(body.dump(-1, ' ', false, SortedJson::error_handler_t::replace)))
    return failure("写临时文件失败: " + *error);

  // --data-binary sends the file unchanged, whereas curl's plain --data strips line breaks from a
  // file.
  CurlResult result = curl_request({"-K", "-", "-X", "POST", "-H", "Content-Type: application/json", "-H",
                                    "Accept: application/json", "--data-binary", "@" + file.path().string(),
                                    "--url", site + "/wp-json/wp/v2/posts"},
                                   *config);
  if (auto* error = std::get_if<std::string>(&result)) return failure(*error);
  return wp_publish_reply(std::get<CurlReply>(result), status);
}

Json wp_publish_reply(const CurlReply& reply, const std::string& status) {
  // WordPress answers a created post with 201; 200 is accepted as well.
  if (reply.status != 200 && reply.status != 201)
    return http_failure(reply.status, excerpt_failure_text(reply.status, reply.body, 200));
  const SortedJson created = body_object(reply.body);
  auto id = created.find("id");
  auto link = created.find("link");
  std::int64_t id_value = 0;
  // The parser stores non-negative integers as unsigned, so the upper bound is tested before the
  // signed read: 9223372036854775808 would not fit and gives 0. A missing, textual or fractional
  // id also gives 0, without failing the reply.
  if (id != created.end() && id->is_number_integer() &&
      (!id->is_number_unsigned() || id->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)))
    id_value = id->get<std::int64_t>();
  return Json(SortedJson{{"id", id_value},
                         {"link", link != created.end() && link->is_string() ? link->get<std::string>() : ""},
                         {"ok", true},
                         {"status", status}});
}

}  // namespace vantorel
