#pragma once
// What the updater's tests build for themselves: a self-signed certificate for 127.0.0.1, an HTTPS feed
// on an ephemeral port, release archives (hostile ones too), signing keys, installed trees and a
// snapshot that tells whether a tree changed by even one byte.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/file.h"
#include "base/json.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "updater/settings.h"
#include "updater/signer.h"
#include "updater/test_archive.h"

namespace ovaro::updater::testing {

namespace fs = std::filesystem;

// A key and a self-signed certificate for "127.0.0.1", valid for a day, written as PEM files.
inline void make_self_signed(const fs::path& cert, const fs::path& key_file) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
  if (!key || !x509) throw std::runtime_error("no certificate");
  X509_set_version(x509.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(x509.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(x509.get()), 86400);
  X509_set_pubkey(x509.get(), key.get());
  X509_NAME* name = X509_get_subject_name(x509.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x509.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x509.get(), x509.get(), nullptr, nullptr, 0);
  for (auto [nid, value] :
       {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x509.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(x509.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign the certificate");
  FILE* out = std::fopen(cert.c_str(), "w");
  PEM_write_X509(out, x509.get());
  std::fclose(out);
  out = std::fopen(key_file.c_str(), "w");
  PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
}

// Lays out an installed tree like release_tree() at `dir`.
inline void install_tree(const fs::path& dir, const std::string& says) {
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "share/ovaro-student");
  (void)base::write_file(dir / "bin/ovaro-student", "#!/bin/sh\necho " + says + "\n");
  fs::permissions(dir / "bin/ovaro-student", fs::perms(0755));
  (void)base::write_file(dir / "share/ovaro-student/update-key.pub", "key of " + says + "\n");
}

// Every entry under `dir` with its kind, mode and bytes (or link target): equal snapshots are equal trees.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    struct stat info {};
    ::lstat(item.path().c_str(), &info);
    std::string value = std::to_string(info.st_mode) + ":";
    if (item.is_symlink())
      value += fs::read_symlink(item.path()).string();
    else if (item.is_regular_file())
      value += base::read_file(item.path()).value_or("?");
    out[fs::relative(item.path(), dir).string()] = value;
  }
  return out;
}

inline std::string base64_of(const std::string& text) { return base::base64_encode(text); }

// The trusted comment that ties a signature to its release: the artefact's file name and the version.
inline std::string claim(const std::string& version, const std::string& file = "release.tar.gz") {
  return "file:" + file + " version:" + version;
}

// A signature file with line `n` (from 0) replaced.
inline std::string with_line(const std::string& file, std::size_t n, const std::string& line) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < file.size();) {
    auto end = file.find('\n', start);
    lines.push_back(file.substr(start, end - start));
    start = end + 1;
  }
  lines.at(n) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The 74 bytes of a signature file's second line.
inline std::string signature_line(const std::string& file) {
  auto second = file.substr(file.find('\n') + 1);
  return *base::base64_decode(second.substr(0, second.find('\n')));
}

// An HTTPS server on 127.0.0.1 with the feed at /latest.json and the artefact at /release.tar.gz.
class HttpsFeed {
 public:
  explicit HttpsFeed(const fs::path& dir)
      : cert_(with_certificate(dir)), key_((dir / "key.pem").string()), server_(cert_.c_str(), key_.c_str()) {
    server_.Get("/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++feed_requests_;
      if (req.has_header("Authorization")) ++authorized_requests_;
      if (feed_reply_) return feed_reply_(res);
      res.set_content(feed_, "application/json");
    });
    server_.Get("/release.tar.gz", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++artefact_requests_;
      if (req.has_header("Authorization")) ++authorized_requests_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !hold_artefact_; });
      if (artefact_reply_) return artefact_reply_(res);
      res.status = artefact_status_;
      if (truncate_) {
        // Announces the whole length but sends half, then the connection ends.
        auto half = artefact_.substr(0, artefact_.size() / 2);
        auto total = artefact_.size();
        res.set_content_provider(total, "application/gzip",
                                 [half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset >= half.size()) return false;
                                   sink.write(half.data() + offset, half.size() - offset);
                                   return true;
                                 });
        return;
      }
      res.set_content(artefact_, "application/gzip");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpsFeed() {
    release_artefact();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  const std::string& ca_file() const { return cert_; }

  // The feed offering `version` with the artefact's signature; `notes` may be left out.
  void offer(const std::string& version, const std::string& signature, std::optional<std::string> notes = {},
             const std::string& artefact_path = "/release.tar.gz", std::optional<std::uint64_t> size = {}) {
    base::json::Json feed = {
        {"version", version},
        {"pub_date", "2026-12-13T10:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", url(artefact_path)}, {"signature", signature}}}}}};
    if (notes) feed["notes"] = *notes;
    if (size) feed["platforms"]["linux-x86_64"]["size"] = *size;
    set_feed(feed.dump());
  }
  void set_feed(std::string body) {
    std::lock_guard lock(mutex_);
    feed_ = std::move(body);
  }
  void set_artefact(std::string bytes, int status = 200, bool truncate = false) {
    std::lock_guard lock(mutex_);
    artefact_ = std::move(bytes);
    artefact_status_ = status;
    truncate_ = truncate;
  }
  // Replies of the test's own in place of the feed or the artefact (hostile ones).
  using Reply = std::function<void(httplib::Response&)>;
  void set_feed_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    feed_reply_ = std::move(reply);
  }
  void set_artefact_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    artefact_reply_ = std::move(reply);
  }
  // Keeps artefact requests waiting until release_artefact().
  void hold_artefact() {
    std::lock_guard lock(mutex_);
    hold_artefact_ = true;
  }
  void release_artefact() {
    std::lock_guard lock(mutex_);
    hold_artefact_ = false;
    changed_.notify_all();
  }
  // Blocks until an artefact request arrived (a limit only keeps a broken test from hanging).
  bool wait_for_artefact_request() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, ovaro::testing::patience(std::chrono::seconds(30)),
                             [this] { return artefact_requests_ > 0; });
  }
  int feed_requests() const {
    std::lock_guard lock(mutex_);
    return feed_requests_;
  }
  int artefact_requests() const {
    std::lock_guard lock(mutex_);
    return artefact_requests_;
  }
  int authorized_requests() const {
    std::lock_guard lock(mutex_);
    return authorized_requests_;
  }

 private:
  static std::string with_certificate(const fs::path& dir) {
    make_self_signed(dir / "cert.pem", dir / "key.pem");
    return (dir / "cert.pem").string();
  }

  std::string cert_, key_;
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string feed_ = "{}";
  std::string artefact_;
  int artefact_status_ = 200;
  bool truncate_ = false;
  bool hold_artefact_ = false;
  Reply feed_reply_, artefact_reply_;
  int feed_requests_ = 0, artefact_requests_ = 0, authorized_requests_ = 0;
};

}  // namespace ovaro::updater::testing
