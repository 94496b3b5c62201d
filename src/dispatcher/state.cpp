/*
 * Converts the dispatcher's slot records and queue to and from the text of its state file.
 * encodeState writes "slots" as an object keyed by slot name and "queue" as an array, oldest
 * first, or as null when empty. Each slot always carries status and assigned_at, plus issue, repo
 * and PR only when they are set. decodeState reads the same layout, treats missing sections as
 * empty, and stops at the first bad slot or queue item. Slot errors carry the slot's name.
 */
#include "dispatcher/state.hpp"

namespace talvo::dispatcher {

json::Ordered toJson(const queuedWork& work) {
  json::Ordered out = json::Ordered::object();
  out["evt"] = toJson(work.Evt);
  out["intent"] = work.Intent;
  return out;
}

json::Ordered toJson(const persistedSlot& slot) {
  json::Ordered out = json::Ordered::object();
  out["status"] = slot.Status;
  json::putIfNotZero(out, "assigned_issue", slot.AssignedIssue);
  json::putIfNotEmpty(out, "assigned_repo", slot.AssignedRepo);
  // Written even for a slot that was never assigned, in which case it holds the default Timestamp.
  out["assigned_at"] = slot.AssignedAt.rfc3339Nano();
  json::putIfNotZero(out, "opened_pr", slot.OpenedPR);
  return out;
}

std::string encodeState(const dispatcherState& state) {
  json::Ordered doc = json::Ordered::object();
  json::Ordered slots = json::Ordered::object();
  // std::map iterates by name, so slots are inserted in sorted name order.
  for (const auto& [name, slot] : state.Slots) slots[name] = toJson(slot);
  doc["slots"] = std::move(slots);
  if (state.Queue.empty()) {
    // An empty queue is written as null rather than as [].
    doc["queue"] = nullptr;
  } else {
    json::Ordered queue = json::Ordered::array();
    for (const auto& work : state.Queue) queue.push_back(toJson(work));
    doc["queue"] = std::move(queue);
  }
  return json::dump(doc, 2);
}

namespace {

// assigned_at is read raw so it can be parsed as RFC 3339 text. If absent, the default Timestamp
// stays. A non-string value or an unparsable time fails with the slot's name.
Result<persistedSlot> slotFromJson(const std::string& name, const json::Value& value) {
  persistedSlot slot;
  json::Reader reader(value, "persistedSlot");
  reader.field("status", slot.Status).field("assigned_issue", slot.AssignedIssue).field("assigned_repo", slot.AssignedRepo);
  std::optional<json::Value> at;
  reader.raw("assigned_at", at).field("opened_pr", slot.OpenedPR);
  if (auto ok = reader.result(); !ok) return fail("slot {}: {}", name, ok.error());
  if (at) {
    if (!at->is_string()) return fail("slot {}: assigned_at is not a time string", name);
    auto parsed = parseRfc3339(at->get<std::string>());
    if (!parsed) return fail("slot {}: {}", name, parsed.error());
    slot.AssignedAt = *parsed;
  }
  return slot;
}

// A missing "evt" leaves a default event, and any event decoding error fails the whole item.
Result<queuedWork> workFromJson(const json::Value& value) {
  queuedWork work;
  json::Reader reader(value, "queuedWork");
  std::optional<json::Value> evt;
  reader.raw("evt", evt).field("intent", work.Intent);
  if (auto ok = reader.result(); !ok) return fail(ok.error());
  if (evt) {
    auto event = eventFromJson(*evt);
    if (!event) return fail(event.error());
    work.Evt = *event;
  }
  return work;
}

}  // namespace

Result<dispatcherState> decodeState(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  dispatcherState state;
  json::Reader reader(*doc, "dispatcherState");
  std::optional<json::Value> slots, queue;
  reader.raw("slots", slots).raw("queue", queue);
  if (auto ok = reader.result(); !ok) return fail(ok.error());
  if (slots) {
    // "slots" must be an object of name-to-record entries; any other JSON type is rejected and
    // named in the error.
    if (!slots->is_object()) return fail("cannot read {} into slots", json::typeName(*slots));
    for (const auto& [name, value] : slots->items()) {
      auto slot = slotFromJson(name, value);
      if (!slot) return fail(slot.error());
      // Names come from the file, so slots that are no longer configured can appear in the result.
      state.Slots[name] = *slot;
    }
  }
  if (queue) {
    if (!queue->is_array()) return fail("cannot read {} into queue", json::typeName(*queue));
    for (const auto& item : *queue) {
      auto work = workFromJson(item);
      if (!work) return fail(work.error());
      state.Queue.push_back(*work);
    }
  }
  return state;
}

}  // namespace talvo::dispatcher
