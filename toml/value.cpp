// Node moves, node makers, toml_set and the dotted-path getters.
#include "toml/value.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace qx {

// Moves the string and both subtree pointers and copies the scalars; the moved-from unique_ptrs
// are null, so with the resets below the source is exactly a default node.
TomlValue::TomlValue(TomlValue&& other) noexcept
    : kind(other.kind),
      text(std::move(other.text)),
      integer(other.integer),
      number(other.number),
      flag(other.flag),
      array(std::move(other.array)),
      table(std::move(other.table)) {
  other.kind = TomlKind::String;
  other.text.clear();
  other.integer = 0;
  other.number = 0.0;
  other.flag = false;
}

TomlValue& TomlValue::operator=(TomlValue&& other) noexcept {
  // Self-move does nothing; without the check the text and subtrees would be moved onto themselves
  // and then cleared.
  if (this != &other) {
    kind = other.kind;
    text = std::move(other.text);
    integer = other.integer;
    number = other.number;
    flag = other.flag;
    // Take the other's subtree before dropping ours: it may live inside ours.
    std::unique_ptr<TomlArray> a = std::move(other.array);
    std::unique_ptr<TomlTable> t = std::move(other.table);
    other.kind = TomlKind::String;
    other.text.clear();
    other.integer = 0;
    other.number = 0.0;
    other.flag = false;
    // Our old array or table is freed only here, after the other's subtree has been taken out of
    // it, so a node assigned from one of its own descendants keeps that descendant's contents.
    array = std::move(a);
    table = std::move(t);
  }
  return *this;
}

TomlValue::~TomlValue() = default;

// Kind stays the default String, so only the text needs setting.
TomlValue toml_string(std::string text) {
  TomlValue v;
  v.text = std::move(text);
  return v;
}

TomlValue toml_integer(std::int64_t value) {
  TomlValue v;
  v.kind = TomlKind::Integer;
  v.integer = value;
  return v;
}

TomlValue toml_float(double value) {
  TomlValue v;
  v.kind = TomlKind::Float;
  v.number = value;
  return v;
}

TomlValue toml_boolean(bool value) {
  TomlValue v;
  v.kind = TomlKind::Boolean;
  v.flag = value;
  return v;
}

// The Array and Table makers allocate an empty container, so their nodes never hold a null
// pointer; nodes set up by hand may, and the lookups and writer check for that.
TomlValue toml_array() {
  TomlValue v;
  v.kind = TomlKind::Array;
  v.array = std::make_unique<TomlArray>();
  return v;
}

TomlValue toml_table() {
  TomlValue v;
  v.kind = TomlKind::Table;
  v.table = std::make_unique<TomlTable>();
  return v;
}

namespace {

// SipHash-1-3 under a key drawn once per process: keys written to collide
// for one run collide in no other.
struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// Each key half joins two 32-bit draws, the first shifted into the high word: draws A and B give
// (A << 32) ^ B.
HashKey draw_hash_key() {
  HashKey key;
  // std::random_device may throw when no random source can be used; any exception takes the
  // fallback below.
  try {
    std::random_device device;
    key.k0 = (std::uint64_t{device()} << 32) ^ device();
    key.k1 = (std::uint64_t{device()} << 32) ^ device();
  } catch (...) {
    // No random source: the clock and this process's addresses still differ per run.
    static int anchor;
    key.k0 = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    // The address of a function-local static depends on where the program was loaded, so it can
    // vary between runs.
    key.k1 = reinterpret_cast<std::uintptr_t>(&anchor) ^ 0x9e3779b97f4a7c15ull;
  }
  return key;
}

// Called only with 13, 16, 17, 21 and 32, so neither shift reaches 64.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  // The message word is folded into v3 before the single round and into v0 after it: one round per
  // word, the "1" of 1-3.
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t key_hash(std::string_view text) {
  // Function-local static: drawn on the first hash, then shared by every table in the process, so
  // an index built earlier stays valid for every later lookup.
  static const HashKey key = draw_hash_key();
  SipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
             key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t m = 0;
    // Bytes are assembled from the last to the first, so the word is little-endian on any host:
    // bytes 01 02 .. 08 give 0x0807060504030201.
    for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
    s.absorb(m);
  }
  // Last word: the length's low byte in the top byte, the 0 to 7 leftover bytes below it; "abc"
  // gives 3 << 56 | 'c' << 16 | 'b' << 8 | 'a'.
  std::uint64_t last = static_cast<std::uint64_t>(text.size()) << 56;
  for (std::size_t i = 0; i < n; ++i) last |= std::uint64_t{p[i]} << (8 * i);
  s.absorb(last);
  // Finalization: flip v2's low byte, then three rounds, the "3" of 1-3.
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

// Both vectors are emptied, so the table scans again until append passes kTomlIndexFrom entries
// once more.
void TomlTable::clear() {
  entries_.clear();
  slots_.clear();
}

const TomlValue* TomlTable::find(std::string_view key) const {
  // No index exists until the table passes kTomlIndexFrom entries, so small tables are scanned in
  // insertion order.
  if (slots_.empty()) {
    for (const TomlEntry& e : entries_)
      if (std::string_view(e.key) == key) return &e.value;
    return nullptr;
  }
  // Slot counts are 64 or a doubling of it, always a power of two, so masking the hash gives a
  // slot number.
  const std::size_t mask = slots_.size() - 1;
  // Linear probing from the hashed slot until a free one; the index is never more than half full,
  // so a free slot exists and the loop ends.
  for (std::size_t i = key_hash(key) & mask; slots_[i] != 0; i = (i + 1) & mask) {
    // Slots store entry number + 1, so 0 can mean free.
    const TomlEntry& e = entries_[slots_[i] - 1];
    if (std::string_view(e.key) == key) return &e.value;
  }
  return nullptr;
}

TomlValue* TomlTable::find(std::string_view key) {
  // Reuses the const lookup; removing const from the result is valid because this table is not
  // const.
  return const_cast<TomlValue*>(static_cast<const TomlTable&>(*this).find(key));
}

// Uniqueness is the caller's job; toml_set checks it with find before appending.
TomlValue& TomlTable::append(std::string_view key, TomlValue&& value) {
  entries_.push_back(TomlEntry{std::string(key), std::move(value)});
  const std::size_t count = entries_.size();
  // Index present and still at most half full after this entry: only the new entry gets a slot.
  // With 64 slots, entries 9 to 32 are indexed one by one; the 33rd would need 66.
  if (!slots_.empty() && count * 2 <= slots_.size()) {
    index(count - 1);
  } else if (count > kTomlIndexFrom) {
    // At most half full, so a probe meets a free slot soon.
    std::size_t slot_count = 64;
    while (slot_count < count * 2) slot_count *= 2;
    // Reached on the 9th append (64 slots) and whenever the index would pass half full, e.g. the
    // 33rd (128 slots); every entry is hashed again, since slot positions depend on the mask.
    rebuild_index(slot_count);
  }
  // The reference points into entries_, so a later append that grows the vector leaves it
  // dangling.
  return entries_.back().value;
}

// Precondition: slots_ has a free slot, which append's load check and rebuild_index ensure.
void TomlTable::index(std::size_t entry) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = key_hash(entries_[entry].key) & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = static_cast<std::uint32_t>(entry + 1);
}

void TomlTable::rebuild_index(std::size_t slot_count) {
  // All slots are freed first, then entries are indexed in order, so each probe meets only slots
  // of earlier entries.
  slots_.assign(slot_count, 0);
  for (std::size_t e = 0; e < entries_.size(); ++e) index(e);
}

const TomlValue* toml_find(const TomlTable& table, std::string_view key) {
  return table.find(key);
}

TomlValue* toml_find(TomlTable& table, std::string_view key) { return table.find(key); }

TomlValue& toml_set(TomlTable& table, std::string_view key, TomlValue&& value) {
  // Replacing keeps the entry's place in insertion order, and its slot stays right because the key
  // is unchanged.
  if (TomlValue* existing = table.find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  return table.append(key, std::move(value));
}

// One table per dot: "latest.version" finds "latest" here, requires a Table, then returns
// "version" from it. Empty parts are looked up as empty keys: "a..b" and "a." search for "".
const TomlValue* toml_lookup(const TomlTable& table, std::string_view path) {
  const TomlTable* current = &table;
  for (;;) {
    std::size_t dot = path.find('.');
    if (dot == std::string_view::npos) return toml_find(*current, path);
    const TomlValue* v = toml_find(*current, path.substr(0, dot));
    // A Table node with a null table pointer counts as missing, like any other kind.
    if (!v || v->kind != TomlKind::Table || !v->table) return nullptr;
    current = v->table.get();
    path.remove_prefix(dot + 1);
  }
}

std::string toml_get_string(const TomlTable& table, std::string_view path,
                            std::string_view fallback) {
  const TomlValue* v = toml_lookup(table, path);
  // Returned by copy, so the result outlives the tree.
  if (v && v->kind == TomlKind::String) return v->text;
  return std::string(fallback);
}

std::int64_t toml_get_integer(const TomlTable& table, std::string_view path,
                              std::int64_t fallback) {
  const TomlValue* v = toml_lookup(table, path);
  if (!v) return fallback;
  if (v->kind == TomlKind::Integer) return v->integer;
  // 3.9 gives 3, -3.9 gives -3, 1e19 gives the smallest value; NaN fails both comparisons below
  // and takes the same return as out-of-range values.
  if (v->kind == TomlKind::Float) {
    // 2^63 is exact as a double; anything outside [-2^63, 2^63) or NaN has no
    // integer value and takes the smallest one, like the hardware conversion.
    constexpr double limit = 9223372036854775808.0;
    double x = v->number;
    if (x >= -limit && x < limit) return static_cast<std::int64_t>(x);
    return std::numeric_limits<std::int64_t>::min();
  }
  // Strings, Booleans, Arrays and Tables give the fallback; text is never parsed as a number.
  return fallback;
}

bool toml_get_boolean(const TomlTable& table, std::string_view path, bool fallback) {
  const TomlValue* v = toml_lookup(table, path);
  if (v && v->kind == TomlKind::Boolean) return v->flag;
  return fallback;
}

const TomlArray* toml_get_array(const TomlTable& table, std::string_view path) {
  const TomlValue* v = toml_lookup(table, path);
  // The pointer aims into the tree and is valid only while that node lives unchanged; an Array
  // node without an array also gives null.
  if (v && v->kind == TomlKind::Array) return v->array.get();
  return nullptr;
}

}  // namespace qx
