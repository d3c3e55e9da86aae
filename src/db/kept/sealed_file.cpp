/*
 * Encrypts or decrypts one open file into another through a single AES-256-GCM context, reading,
 * transforming and writing a piece at a time. Both directions look at the source before and after
 * the read, and compare the two looks before the tag is made or checked. The tag goes out last
 * when sealing and is checked last when opening, so output exists before the outcome is known and
 * only a success vouches for it. Failures travel as text, and never_opens tells the lasting ones
 * apart by that text.
 */
#include "db/kept/sealed_file.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "base/ids.h"

namespace ovaro::db::kept::sealed_file {
namespace {

using base::ErrorText;
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// This text and kCutKey are what never_opens compares against: an error worded the same for a
// passing fault would make the store give the file up as lost.
constexpr std::string_view kMismatch = "sealed file does not match its key";
constexpr std::string_view kCutKey = "a kept file's key is cut";
constexpr std::string_view kEndedEarly = "its read ended before its end";
constexpr std::string_view kChanged = "it changed while it was read";

unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Up to `want` bytes of `fd` into `piece`; fewer only at the file's end.
Status read_up_to(const base::UniqueFd& fd, std::string& piece, std::size_t want) {
  piece.resize(want);
  std::size_t got = 0;
  while (got < want) {
    // A read may bring fewer bytes than asked without being at the end, so the loop goes on until
    // `want` is met or a read brings none.
    const ssize_t n = ::read(fd.get(), piece.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(base::os_error_text(errno, ErrorText::Plain));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  piece.resize(got);
  return {};
}

// What a look at an open file shows of it: a file read whole is the same file, as long, before and after.
struct Seen {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_s = 0;
  // Tells apart two writes within one second that leave the length the same.
  std::int64_t modified_ns = 0;
  bool operator==(const Seen&) const = default;
};

Result<Seen> looked_at(const base::UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(base::os_error_text(errno, ErrorText::Plain));
  return Seen{st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

Status synced(const base::UniqueFd& fd) {
  if (::fsync(fd.get()) != 0) return fail(base::os_error_text(errno, ErrorText::Plain));
  return {};
}

Result<Cipher> cipher_for(const Secret& secret, bool sealing) {
  Cipher ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // The init calls below take bare pointers and no lengths, so a shorter key or nonce would be
  // read past its end.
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
  // GCM gives out as many bytes as it takes in, with no padding, so the input's size is room
  // enough.
  out.resize(in.size());
  int written = 0;
  // The cast to int holds because a piece is at most kPieceSize, 1048576 bytes.
  const int done = sealing ? EVP_EncryptUpdate(ctx.get(), bytes(out), &written, bytes(in), static_cast<int>(in.size()))
                           : EVP_DecryptUpdate(ctx.get(), bytes(out), &written, bytes(in), static_cast<int>(in.size()));
  if (done != 1) return fail("the cipher failed");
  out.resize(static_cast<std::size_t>(written));
  return {};
}

}  // namespace

// The key is drawn anew along with the nonce, since GCM protects nothing once a nonce is used
// twice under one key.
Result<Secret> new_secret() {
  auto key = base::random_bytes(kKeyBytes);
  if (!key) return fail(key.error());
  auto nonce = base::random_bytes(kNonceBytes);
  if (!nonce) return fail(nonce.error());
  return Secret{std::move(*key), std::move(*nonce)};
}

Status seal(const base::UniqueFd& from, const base::UniqueFd& to, const Secret& secret) {
  auto before = looked_at(from);
  if (!before) return fail(before.error());
  auto ctx = cipher_for(secret, true);
  if (!ctx) return fail(ctx.error());
  std::string piece;
  std::string out;
  std::uint64_t sealed = 0;
  for (;;) {
    if (auto read = read_up_to(from, piece, kPieceSize); !read) return read;
    // An empty file stops here at once and is sealed as its 16-byte tag alone.
    if (piece.empty()) break;
    sealed += piece.size();
    if (auto done = update(*ctx, true, piece, out); !done) return done;
    if (auto written = base::write_bytes(to, out, ErrorText::Plain); !written) return written;
  }
  // A read that ended before the file's end, or a file changed meanwhile, would make a copy that is not the file.
  auto after = looked_at(from);
  if (!after) return fail(after.error());
  // Compared before the count, so a file cut short by a change is reported as changed.
  if (*after != *before) return fail(std::string(kChanged));
  if (sealed != before->size) return fail(std::string(kEndedEarly));
  int last = 0;
  std::string tag(kTagBytes, '\0');
  // The tag can be asked for only after the final call, which itself writes no bytes in GCM.
  if (EVP_EncryptFinal_ex(ctx->get(), bytes(tag), &last) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), bytes(tag)) != 1)
    return fail("the cipher failed");
  if (auto written = base::write_bytes(to, tag, ErrorText::Plain); !written) return written;
  // The store removes the live file once this succeeds, so the copy must have reached the disk
  // first.
  return synced(to);
}

Status open(const base::UniqueFd& from, const base::UniqueFd& to, const Secret& secret) {
  auto before = looked_at(from);
  if (!before) return fail(before.error());
  // Also keeps the unsigned subtraction below from wrapping round: a 10-byte file would otherwise
  // seem to have a huge content.
  if (before->size < kTagBytes) return fail(std::string(kMismatch));
  auto ctx = cipher_for(secret, false);
  if (!ctx) return fail(ctx.error());
  // The tag is the file's last bytes: everything before it is the sealed content. Only a read that went through
  // every byte the copy holds proves it damaged when its tag does not match: a read that ends early proves nothing.
  std::uint64_t left = before->size - kTagBytes;
  std::string piece;
  std::string out;
  while (left > 0) {
    // The smaller of the two keeps the tag out of the cipher: with 1048586 bytes left, the reads
    // take 1048576, then 10, and the next 16 are the tag.
    if (auto read = read_up_to(from, piece, static_cast<std::size_t>(std::min<std::uint64_t>(left, kPieceSize))); !read)
      return read;
    if (piece.empty()) return fail(std::string(kEndedEarly));
    left -= piece.size();
    if (auto opened = update(*ctx, false, piece, out); !opened) return opened;
    if (auto written = base::write_bytes(to, out, ErrorText::Plain); !written) return written;
  }
  std::string tag;
  if (auto read = read_up_to(from, tag, kTagBytes); !read) return read;
  if (tag.size() != kTagBytes) return fail(std::string(kEndedEarly));
  auto after = looked_at(from);
  if (!after) return fail(after.error());
  // Must come before the tag check: a file altered during the read would fail that too, and the
  // mismatch would pass for lasting damage.
  if (*after != *before) return fail(std::string(kChanged));
  int last = 0;
  // The expected tag has to be set before the final call, which compares it with the one computed
  // over all the pieces.
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx->get(), bytes(out), &last) != 1)
    return fail(std::string(kMismatch));
  return synced(to);
}

bool never_opens(std::string_view error) { return error == kMismatch || error == kCutKey; }

}  // namespace ovaro::db::kept::sealed_file
