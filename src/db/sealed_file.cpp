/*
 * Encrypts a file with AES-256-GCM and decrypts it again, piece by piece, so that a large file is
 * never held in memory whole. A sealed file is the encrypted content followed by the tag, with no
 * header, so the key and nonce from new_secret must be kept elsewhere. seal and open read from the
 * descriptor's current position and sync the target before they report success. never_opens tells
 * errors that a retry cannot cure from the rest.
 */
#include "db/sealed_file.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/ids.h"

namespace ovaro::db::sealed_file {
namespace {

using base::ErrorText;
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// never_opens recognises these two by their whole text, so a caller must pass the error on
// unchanged, without a prefix.
constexpr std::string_view kMismatch = "sealed file does not match its key";
constexpr std::string_view kCutKey = "a kept file's key is cut";

unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Up to `want` bytes of `fd` into `piece`; fewer only at the file's end.
Status read_up_to(const base::UniqueFd& fd, std::string& piece, std::size_t want) {
  piece.resize(want);
  std::size_t got = 0;
  // read may return less than asked before the file's end, so it is repeated until the piece is
  // full; a signal that interrupts it is no error.
  while (got < want) {
    const ssize_t n = ::read(fd.get(), piece.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(base::os_error_text(errno, ErrorText::Plain));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  piece.resize(got);
  return {};
}

Status synced(const base::UniqueFd& fd) {
  if (::fsync(fd.get()) != 0) return fail(base::os_error_text(errno, ErrorText::Plain));
  return {};
}

Result<Cipher> cipher_for(const Secret& secret, bool sealing) {
  Cipher ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // OpenSSL takes both as bare pointers without a length, so a short string would be read past its
  // end.
  if (secret.key.size() != kKeyBytes || secret.nonce.size() != kNonceBytes) return fail(std::string(kCutKey));
  if (!ctx) return fail("the cipher does not start");
  const int made =
      sealing ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(secret.key), bytes(secret.nonce))
              : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(secret.key), bytes(secret.nonce));
  if (made != 1) return fail("the cipher does not start");
  return ctx;
}

// `in` through the cipher, appended to `out`.
Status update(const Cipher& ctx, bool sealing, const std::string& in, std::string& out) {
  // GCM gives as many bytes as it takes, so the output needs no extra room for padding.
  out.resize(in.size());
  int written = 0;
  const int done = sealing ? EVP_EncryptUpdate(ctx.get(), bytes(out), &written, bytes(in), static_cast<int>(in.size()))
                           : EVP_DecryptUpdate(ctx.get(), bytes(out), &written, bytes(in), static_cast<int>(in.size()));
  if (done != 1) return fail("the cipher failed");
  out.resize(static_cast<std::size_t>(written));
  return {};
}

}  // namespace

// Each call draws both values afresh; GCM loses its protection if a nonce is used twice with one
// key.
Result<Secret> new_secret() {
  auto key = base::random_bytes(kKeyBytes);
  if (!key) return fail(key.error());
  auto nonce = base::random_bytes(kNonceBytes);
  if (!nonce) return fail(nonce.error());
  return Secret{std::move(*key), std::move(*nonce)};
}

// Writes the content and then the tag, so the result is kTagBytes longer than the source. An empty
// source gives a file of the tag alone.
Status seal(const base::UniqueFd& from, const base::UniqueFd& to, const Secret& secret) {
  auto ctx = cipher_for(secret, true);
  if (!ctx) return fail(ctx.error());
  std::string piece;
  std::string out;
  for (;;) {
    if (auto read = read_up_to(from, piece, kPieceSize); !read) return read;
    if (piece.empty()) break;
    if (auto sealed = update(*ctx, true, piece, out); !sealed) return sealed;
    if (auto written = base::write_bytes(to, out, ErrorText::Plain); !written) return written;
  }
  int last = 0;
  std::string tag(kTagBytes, '\0');
  // The tag exists only after the final step, so the order of the two calls matters. The final
  // step writes no bytes in GCM; the tag's buffer merely gives it somewhere to point.
  if (EVP_EncryptFinal_ex(ctx->get(), bytes(tag), &last) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), bytes(tag)) != 1)
    return fail("the cipher failed");
  if (auto written = base::write_bytes(to, tag, ErrorText::Plain); !written) return written;
  return synced(to);
}

// Pieces are written to `to` before the tag at the end can be checked, so what is there counts as
// the file only once this has returned success.
Status open(const base::UniqueFd& from, const base::UniqueFd& to, const Secret& secret) {
  struct stat st {};
  if (::fstat(from.get(), &st) != 0) return fail(base::os_error_text(errno, ErrorText::Plain));
  // A file of exactly kTagBytes passes: it is sealed empty content.
  if (static_cast<std::size_t>(st.st_size) < kTagBytes) return fail(std::string(kMismatch));
  auto ctx = cipher_for(secret, false);
  if (!ctx) return fail(ctx.error());
  // The tag is the file's last bytes: everything before it is the sealed content.
  std::size_t left = static_cast<std::size_t>(st.st_size) - kTagBytes;
  std::string piece;
  std::string out;
  while (left > 0) {
    // The limit keeps the tag out of the cipher: content of kPieceSize + 5 bytes is read as
    // kPieceSize, then 5.
    if (auto read = read_up_to(from, piece, std::min(left, kPieceSize)); !read) return read;
    // The file ended before the size fstat gave, so it was cut meanwhile.
    if (piece.empty()) return fail(std::string(kMismatch));
    left -= piece.size();
    if (auto opened = update(*ctx, false, piece, out); !opened) return opened;
    if (auto written = base::write_bytes(to, out, ErrorText::Plain); !written) return written;
  }
  std::string tag;
  if (auto read = read_up_to(from, tag, kTagBytes); !read) return read;
  int last = 0;
  // The expected tag must be set before the final step, which compares it and fails if the key,
  // nonce, content or tag differs.
  if (tag.size() != kTagBytes ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx->get(), bytes(out), &last) != 1)
    return fail(std::string(kMismatch));
  return synced(to);
}

// True for a failed match or a key or nonce of the wrong length. A read or write error gives
// false, since it may pass.
bool never_opens(std::string_view error) { return error == kMismatch || error == kCutKey; }

}  // namespace ovaro::db::sealed_file
