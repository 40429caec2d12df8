/*
 * Turns a page's collection result into a stored record: settles success or failure, derives
 * signatures, fills in brand findings, then appends to the history. The count behind the sequence
 * number is taken before the append, so it leaves the new record out.
 */
#include "add_record.h"

#include "answer_analysis.h"
#include "history_store.h"
#include "ids.h"
#include "core/clock.h"
#include "core/command.h"
#include "core/device_id.h"
#include "projects_store.h"

namespace vantorel::store {

Record add_record(const NewRecord& in) {
  Record r;
  r.answer_text = in.answer_text.value_or("");
  r.ok = in.ok.value_or(true);
  r.fail_code = in.fail_code.value_or("");
  // Only a claimed or assumed success is checked; a reported failure keeps the page's own code.
  if (r.ok) {
    if (auto failure = answer_failure(r.answer_text)) {
      r.ok = false;
      r.fail_code = *failure;
    }
  }
  r.region_mismatch = region_mismatch(in.declared_city, in.network_region);

  r.project_id = load_projects().current_id;
  r.captured_at = now_ms();
  HistoryStore& history = HistoryStore::instance();
  std::size_t seq = 1 + history.count_matching_records(r.project_id, in.question, in.platform);
  // With 2 matching records stored, a success is labelled n3 and a failure f3.
  std::string label = (r.ok ? "n" : "f") + std::to_string(seq);
  std::string captured = std::to_string(r.captured_at);
  std::string device = device_id();
  r.sig = record_sig({device, in.question, in.platform, in.hit ? "1" : "0", captured});
  r.unit_id = record_sig({r.project_id, in.question, in.platform, label});

  std::string brand = in.brand.value_or("");
  r.position_no = in.position_no ? in.position_no : brand_position(r.answer_text, brand);
  // An empty sentiment counts as missing and is worked out from the answer.
  r.sentiment = in.sentiment && !in.sentiment->empty() ? *in.sentiment : brand_sentiment(r.answer_text, brand);
  r.cited = keep_cited_links(in.cited);

  r.id = new_id();
  r.question = in.question;
  r.platform = in.platform;
  r.hit = in.hit;
  r.excerpt = in.excerpt;
  r.declared_city = in.declared_city;
  r.network_region = in.network_region;
  r.channel_used = "network";
  r.uploaded = false;
  r.shot_url = in.shot_url.value_or("");
  r.competitor_hits = in.competitor_hits;
  r.geo_city = in.geo_city.value_or("");

  // A failed append throws here, before older failed records are pruned.
  if (auto err = history.append(r)) throw CommandError{*err};
  if (!r.ok) history.prune_failed(r.project_id, r.question, r.platform);
  return r;
}

}  // namespace vantorel::store
