/*
 * Builds the service's starting state from the seed JSON. Relative times are first rewritten in
 * place as absolute ones, because the later steps parse them as RFC 3339. Attempts, submissions,
 * stored files and the set of encrypted assessments then move into typed members of `State`, and
 * what is left of the document becomes `content`. `with_host` is a separate step that fills in the
 * host placeholder once the base URL is known.
 */
#include "devservice/seed.h"

#include <charconv>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/time.h"
#include "devservice/pdf_writer.h"

namespace ovaro::devservice {
namespace {

constexpr std::string_view kNow = "@now";
constexpr std::string_view kHost = "{{host}}";

// "@now", "@now+30d", "@now-2h": the offset in ms, or an error for any other "@now..." text.
Result<std::int64_t> relative_offset_ms(std::string_view text) {
  // The caller has checked that the text starts with "@now"; what remains is empty or a sign,
  // digits and a unit letter.
  auto rest = text.substr(kNow.size());
  if (rest.empty()) return 0;
  // Three characters are the shortest valid offset, such as "+1d".
  if (rest.size() < 3 || (rest[0] != '+' && rest[0] != '-')) return fail("seed time", std::string(text));
  std::int64_t amount = 0;
  auto digits = rest.substr(1, rest.size() - 2);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), amount);
  // Parsing must consume all the digits, so "+1x2d" fails instead of being read as 1. A number too
  // large for 64 bits fails as well.
  if (error != std::errc() || end != digits.data() + digits.size()) return fail("seed time", std::string(text));
  std::int64_t unit = 0;
  switch (rest.back()) {
    case 's': unit = 1'000; break;
    case 'm': unit = 60'000; break;
    case 'h': unit = 3'600'000; break;
    case 'd': unit = 86'400'000; break;
    default: return fail("seed time", std::string(text));
  }
  // "@now-2h" gives amount 2 and unit 3600000, so -7200000.
  return (rest[0] == '-' ? -amount : amount) * unit;
}

// Walks the whole tree and rewrites values, not object keys. It stops at the first bad time and
// leaves earlier ones already rewritten, so the document should be dropped on error.
Status resolve_times(Json& node, std::int64_t now_ms) {
  if (node.is_string()) {
    const auto& text = node.get_ref<const std::string&>();
    // Other strings pass through unchanged, but one like "@nowhere" counts as a time and fails.
    if (!text.starts_with(kNow)) return {};
    auto offset = relative_offset_ms(text);
    if (!offset) return std::unexpected(offset.error());
    node = base::format_rfc3339_millis_z(now_ms + *offset);
  } else if (node.is_structured()) {
    for (auto& child : node) {
      if (auto done = resolve_times(child, now_ms); !done) return done;
    }
  }
  return {};
}

// Null, any other non-string and text that does not parse all give 0. Relative times must be
// resolved before this is called.
std::int64_t time_ms(const Json& text) {
  auto parsed = text.is_string() ? base::parse_rfc3339(text.get<std::string>()) : Result<std::int64_t>(0);
  return parsed.value_or(0);
}

// Missing keys and wrong types throw out of here; `build_seeded_state` turns the exception into an
// error.
void place_attempt(State& state, const Json& seeded) {
  Attempt attempt;
  attempt.id = seeded.at("id");
  attempt.assessment_id = seeded.at("assessment_id");
  attempt.user_id = seeded.at("user_id");
  attempt.status = seeded.at("status");
  attempt.created_ms = time_ms(seeded.at("created_at"));
  attempt.started_ms = time_ms(seeded.at("started_at"));
  Json sent = Json::array();
  for (const auto& answer : seeded.at("answers")) {
    attempt.answers.push_back(
        {answer.at("id"), answer.at("question_id"), answer.at("student_answer"), attempt.started_ms.value_or(0)});
    // The same answers in the shape a submission stores them: tied to the attempt and without
    // their own ids. They are used only if the attempt has a submission.
    sent.push_back({{"attempt_id", attempt.id},
                    {"question_id", answer.at("question_id")},
                    {"student_answer", answer.at("student_answer")}});
  }
  if (auto it = seeded.find("submission"); it != seeded.end()) {
    Submission submission;
    submission.id = it->at("id");
    submission.attempt_id = attempt.id;
    submission.assessment_id = attempt.assessment_id;
    submission.user_id = attempt.user_id;
    // Derived from the attempt id, so seeded submissions of different attempts get different keys.
    submission.idempotency_key = "seed:" + attempt.id;
    submission.grade_id = it->at("grade_id");
    submission.number = it->at("number");
    submission.submitted_ms = time_ms(it->at("submitted_at"));
    submission.elapsed_time = it->at("elapsed_time").get<std::int64_t>();
    submission.answers = std::move(sent);
    state.submissions.push_back(std::move(submission));
  }
  // The move happens in the assignment, after `attempt.id` has been read as the key. A repeated id
  // replaces the earlier attempt.
  state.attempts[attempt.id] = std::move(attempt);
}

// A stored file of the seed: its bytes in Base64, or a text document written as a PDF when the seed
// describes one ({title, pages, lines}: each page has the title and its number as heading and the lines
// in turn, so that every page reads differently).
Result<std::string> object_bytes(const Json& object) {
  if (!object.contains("document")) return base::base64_decode(object.at("base64").get<std::string>());
  const auto& document = object.at("document");
  const auto title = document.at("title").get<std::string>();
  const auto count = document.at("pages").get<int>();
  const auto lines = document.at("lines").get<std::vector<std::string>>();
  std::vector<PdfPage> pages;
  for (int n = 0; n < count; ++n) {
    PdfPage page{title + " - page " + std::to_string(n + 1) + " of " + std::to_string(count), {}};
    // The start shifts by one line per page: with lines A, B, C the second page (n = 1) reads B,
    // C, A. With no lines the loop does not run, so the modulo never divides by zero.
    for (std::size_t k = 0; k < lines.size(); ++k) page.lines.push_back(lines[(n + k) % lines.size()]);
    pages.push_back(std::move(page));
  }
  return write_text_pdf(pages);
}

}  // namespace

Result<State> build_seeded_state(std::int64_t now_ms) {
  auto seed = base::json::parse(seed_json());
  if (!seed) return fail("seed", seed.error());
  // Must run before the attempts are placed, since `time_ms` would read an unresolved "@now" as 0.
  if (auto done = resolve_times(*seed, now_ms); !done) return std::unexpected(done.error());
  State state;
  try {
    for (const auto& attempt : seed->at("attempts")) place_attempt(state, attempt);
    for (const auto& object : seed->at("objects")) {
      auto bytes = object_bytes(object);
      if (!bytes) return fail("seed object", bytes.error());
      // Files count as stored at the moment of seeding, and a repeated key overwrites the earlier
      // file.
      state.objects[object.at("key")] = {object.at("content_type"), *bytes, "", now_ms};
    }
    for (const auto& assessment : seed->at("assessments")) {
      // Only the ids are collected; the assessments themselves stay in the document and end up in
      // `content`.
      if (assessment.value("transport_encrypted", false)) state.encrypted_details.insert(assessment.at("id"));
    }
  } catch (const Json::exception& e) {
    return fail("seed", e.what());
  }
  // Both lists now live in typed members, so they are removed to keep `content` from holding a
  // second copy that would go stale.
  seed->erase("attempts");
  seed->erase("objects");
  state.content = std::move(*seed);
  return state;
}

// Takes the document by value and returns the changed copy, so a caller that passes stored content
// keeps its placeholders.
Json with_host(Json document, const std::string& base_url) {
  if (document.is_string()) {
    auto& text = document.get_ref<std::string&>();
    // The search resumes behind the inserted URL: with a URL of 20 characters placed at 0 it goes
    // on at 20. Inserted text is never scanned again, so the loop ends even if the URL contained
    // the placeholder.
    for (auto at = text.find(kHost); at != std::string::npos; at = text.find(kHost, at + base_url.size())) {
      text.replace(at, kHost.size(), base_url);
    }
  } else if (document.is_structured()) {
    for (auto& child : document) child = with_host(std::move(child), base_url);
  }
  return document;
}

}  // namespace ovaro::devservice
