#include "links/pdf_links.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

namespace mirrorpdf {
namespace {

// Bounds on what one file may make us read and hold; a file beyond any of
// them is given up on. The converter's files stay far below each.
constexpr std::size_t FIRST_WINDOW = 512;           // the first read of an object
constexpr std::size_t MAX_OBJECT_BYTES = 1 << 20;   // one object, or one trailer
constexpr int MAX_NESTING = 32;                     // arrays and dictionaries inside each other
constexpr int MAX_TREE_DEPTH = 64;                  // page tree levels
constexpr std::uint64_t MAX_TREE_NODES = 1 << 14;   // page tree nodes visited, pages included
constexpr std::uint64_t MAX_ANNOTATIONS = 1 << 16;  // over all pages
constexpr std::uint64_t MAX_LOADED = 1 << 25;       // bytes of the objects a walk loads
constexpr std::size_t MAX_SECTIONS = 64;            // cross-reference tables chained by /Prev
constexpr std::size_t MAX_SUBSECTIONS = 1 << 16;    // over all of them
constexpr std::uint64_t MAX_OBJECTS = 1 << 23;      // /Size
constexpr std::size_t TAIL_BYTES = 1024;            // where startxref is looked for
constexpr std::size_t ENTRY_BYTES = 20;             // one cross-reference entry
constexpr std::size_t ENTRIES_PER_READ = 4096;
constexpr std::uint64_t MAX_OFFSET = 9999999999;  // ten digits in an entry

struct File {
  std::uint64_t size = 0;
  PdfReader read = nullptr;
  void* context = nullptr;
};

// Exactly count bytes at offset, however the reader splits them.
bool read_exact(const File& file, std::uint64_t offset, std::size_t count, std::string* out) {
  out->clear();
  if (offset > file.size || count > file.size - offset) return false;
  std::string chunk;
  while (out->size() < count) {
    const std::size_t wanted = count - out->size();
    if (!file.read(file.context, offset + out->size(), wanted, &chunk) || chunk.empty() ||
        chunk.size() > wanted)
      return false;
    out->append(chunk);
  }
  return true;
}

// ---- Syntax ---------------------------------------------------------------

bool is_white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

bool is_delimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}

bool is_regular(char c) { return !is_white(c) && !is_delimiter(c); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class Kind : std::uint8_t {
  NUL,
  BOOLEAN,
  INTEGER,
  REAL,
  NAME,
  LITERAL,
  HEX,
  ARRAY,
  DICTIONARY,
  REFERENCE,
  KEYWORD
};

// One parsed value; begin and end place it in the bytes of the object that
// holds it.
struct Value {
  Kind kind = Kind::NUL;
  std::uint16_t generation = 0;  // references
  std::int64_t number = 0;       // integers; the object number of references
  std::string text;              // names and literal strings decoded; keywords
  std::vector<Value> items;      // arrays; dictionaries as key, value, key, value
  std::size_t begin = 0, end = 0;
};

enum class Status : std::uint8_t { OK, MORE, BAD };

// A parse over a window of the file. A window that stops short of the end of
// the file may cut the last token, so running into its end asks for more.
struct Parser {
  std::string_view bytes;
  bool to_end;  // the window reaches the end of the file
  std::size_t at = 0;
  Status status = Status::OK;
};

bool fail(Parser& p, Status status) {
  if (p.status == Status::OK) p.status = status;
  return false;
}

bool run_out(Parser& p) { return fail(p, p.to_end ? Status::BAD : Status::MORE); }

void skip_white(Parser& p) {
  while (p.at < p.bytes.size()) {
    if (p.bytes[p.at] == '%') {
      while (p.at < p.bytes.size() && p.bytes[p.at] != '\n' && p.bytes[p.at] != '\r') ++p.at;
    } else if (is_white(p.bytes[p.at])) {
      ++p.at;
    } else {
      return;
    }
  }
}

// The run of regular characters at p.at; false where it may go on beyond
// the window.
bool regular_run(Parser& p, std::string_view* run) {
  const std::size_t begin = p.at;
  while (p.at < p.bytes.size() && is_regular(p.bytes[p.at])) ++p.at;
  if (p.at == p.bytes.size() && !p.to_end) return fail(p, Status::MORE);
  *run = p.bytes.substr(begin, p.at - begin);
  return true;
}

bool parse_number(Parser& p, std::string_view token, Value* out) {
  std::size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  std::size_t digits = 0, point = 0;
  std::int64_t magnitude = 0;
  for (; i < token.size(); ++i) {
    if (token[i] == '.') {
      if (++point > 1) return fail(p, Status::BAD);
    } else if (token[i] >= '0' && token[i] <= '9') {
      if (++digits <= 18) magnitude = magnitude * 10 + (token[i] - '0');
    } else {
      return fail(p, Status::BAD);
    }
  }
  // An integer beyond 18 digits is nothing the walk could use.
  if (digits == 0 || (point == 0 && digits > 18)) return fail(p, Status::BAD);
  out->kind = point == 0 ? Kind::INTEGER : Kind::REAL;
  out->number = token[0] == '-' ? -magnitude : magnitude;
  out->text = token;
  return true;
}

bool parse_name(Parser& p, Value* out) {
  ++p.at;
  std::string_view run;
  if (!regular_run(p, &run)) return false;
  out->kind = Kind::NAME;
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (run[i] != '#') {
      out->text += run[i];
      continue;
    }
    const std::string_view code = run.substr(i + 1, 2);
    const int high = code.size() == 2 ? hex_digit(code[0]) : -1,
              low = code.size() == 2 ? hex_digit(code[1]) : -1;
    if (high < 0 || low < 0) return fail(p, Status::BAD);
    out->text += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// The byte after p.at, which must be in the window.
bool peek_next(Parser& p, char* c) {
  if (p.at + 1 >= p.bytes.size()) return run_out(p);
  *c = p.bytes[p.at + 1];
  return true;
}

bool parse_literal(Parser& p, Value* out) {
  out->kind = Kind::LITERAL;
  ++p.at;
  int depth = 1;
  for (;;) {
    if (p.at >= p.bytes.size()) return run_out(p);
    const char c = p.bytes[p.at];
    if (c == ')' && --depth == 0) {
      ++p.at;
      return true;
    }
    if (c == '(') ++depth;
    if (c == '\r') {
      // An end of line in the string reads as a line feed, whichever it is.
      char next;
      if (!peek_next(p, &next)) return false;
      out->text += '\n';
      p.at += next == '\n' ? 2 : 1;
      continue;
    }
    if (c != '\\') {
      // Up to the next byte that means more than itself, at once.
      const std::size_t special = p.bytes.find_first_of("()\\\r", p.at + 1);
      const std::size_t end = special == std::string_view::npos ? p.bytes.size() : special;
      out->text.append(p.bytes.substr(p.at, end - p.at));
      p.at = end;
      continue;
    }
    char e;
    if (!peek_next(p, &e)) return false;
    p.at += 2;
    switch (e) {
      case 'n':
        out->text += '\n';
        break;
      case 'r':
        out->text += '\r';
        break;
      case 't':
        out->text += '\t';
        break;
      case 'b':
        out->text += '\b';
        break;
      case 'f':
        out->text += '\f';
        break;
      case '\n':
        break;  // a line continued
      case '\r':
        if (p.at >= p.bytes.size()) return run_out(p);
        if (p.bytes[p.at] == '\n') ++p.at;
        break;
      default:
        if (e >= '0' && e <= '7') {
          // Up to three octal digits; what overflows a byte is dropped.
          int code = e - '0';
          for (int more = 0; more < 2; ++more) {
            if (p.at >= p.bytes.size()) return run_out(p);
            if (p.bytes[p.at] < '0' || p.bytes[p.at] > '7') break;
            code = code * 8 + (p.bytes[p.at++] - '0');
          }
          out->text += static_cast<char>(code);
        } else {
          out->text += e;  // ( ) \ and any other: the backslash alone goes
        }
    }
  }
}

// A hex string is only ever kept or copied as written, so it is checked,
// not decoded.
bool parse_hex(Parser& p, Value* out) {
  out->kind = Kind::HEX;
  for (++p.at;; ++p.at) {
    if (p.at >= p.bytes.size()) return run_out(p);
    const char c = p.bytes[p.at];
    if (c == '>') break;
    if (!is_white(c) && hex_digit(c) < 0) return fail(p, Status::BAD);
  }
  ++p.at;
  return true;
}

enum class Close : std::uint8_t { ARRAY, DICTIONARY, OBJECT };

bool parse_items(Parser& p, int depth, Close close, std::vector<Value>* items, std::string* keyword);

bool parse_token(Parser& p, int depth, Value* out) {
  skip_white(p);
  if (p.at >= p.bytes.size()) return run_out(p);
  out->begin = p.at;
  const char c = p.bytes[p.at];
  bool done;
  if (c == '/') {
    done = parse_name(p, out);
  } else if (c == '(') {
    done = parse_literal(p, out);
  } else if (c == '[') {
    ++p.at;
    out->kind = Kind::ARRAY;
    done = parse_items(p, depth + 1, Close::ARRAY, &out->items, nullptr);
  } else if (c == '<') {
    char next;
    if (!peek_next(p, &next)) return false;
    if (next == '<') {
      p.at += 2;
      out->kind = Kind::DICTIONARY;
      done = parse_items(p, depth + 1, Close::DICTIONARY, &out->items, nullptr);
      for (std::size_t i = 0; done && i < out->items.size(); i += 2)
        if (out->items[i].kind != Kind::NAME || i + 1 == out->items.size()) done = fail(p, Status::BAD);
    } else {
      done = parse_hex(p, out);
    }
  } else if (is_delimiter(c)) {
    done = fail(p, Status::BAD);
  } else {
    std::string_view run;
    done = regular_run(p, &run);
    if (done) {
      if (run == "true" || run == "false") {
        out->kind = Kind::BOOLEAN;
      } else if (run == "null") {
        out->kind = Kind::NUL;
      } else if ((run[0] >= '0' && run[0] <= '9') || run[0] == '+' || run[0] == '-' || run[0] == '.') {
        done = parse_number(p, run, out);
      } else {
        out->kind = Kind::KEYWORD;
        out->text = run;
      }
    }
  }
  out->end = p.at;
  return done;
}

// The values up to the end of an array, a dictionary or an object's body
// (the keyword that ends it is given back); "n g R" becomes one reference.
bool parse_items(Parser& p, int depth, Close close, std::vector<Value>* items, std::string* keyword) {
  if (depth > MAX_NESTING) return fail(p, Status::BAD);
  for (;;) {
    skip_white(p);
    if (p.at >= p.bytes.size()) return run_out(p);
    if (close == Close::ARRAY && p.bytes[p.at] == ']') {
      ++p.at;
      return true;
    }
    if (close == Close::DICTIONARY && p.bytes[p.at] == '>') {
      char next;
      if (!peek_next(p, &next)) return false;
      if (next != '>') return fail(p, Status::BAD);
      p.at += 2;
      return true;
    }
    Value value;
    if (!parse_token(p, depth, &value)) return false;
    if (value.kind != Kind::KEYWORD) {
      items->push_back(std::move(value));
      continue;
    }
    if (value.text == "R") {
      const std::size_t n = items->size();
      if (n < 2) return fail(p, Status::BAD);
      Value& number = (*items)[n - 2];
      const Value& generation = (*items)[n - 1];
      if (number.kind != Kind::INTEGER || generation.kind != Kind::INTEGER || number.number < 1 ||
          static_cast<std::uint64_t>(number.number) >= MAX_OBJECTS || generation.number < 0 ||
          generation.number > 65535)
        return fail(p, Status::BAD);
      number.kind = Kind::REFERENCE;
      number.generation = static_cast<std::uint16_t>(generation.number);
      number.text.clear();  // its span stays its number's: no reference is written back
      items->pop_back();
      continue;
    }
    if (close == Close::OBJECT && (value.text == "endobj" || value.text == "stream")) {
      *keyword = value.text;
      return true;
    }
    return fail(p, Status::BAD);
  }
}

// The value of key in a dictionary; null when absent. A key given twice is
// not understood.
bool lookup(const Value& dictionary, std::string_view key, const Value** out) {
  static const Value absent;
  *out = &absent;
  bool found = false;
  for (std::size_t i = 0; i + 1 < dictionary.items.size(); i += 2) {
    if (dictionary.items[i].text != key) continue;
    if (found) return false;
    found = true;
    *out = &dictionary.items[i + 1];
  }
  return true;
}

// ---- Objects --------------------------------------------------------------

struct Object {
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
  std::uint64_t offset = 0;
  std::string bytes;  // from its number through "endobj"
  Value value;
};

// Parses what starts at offset with windows that grow until it fits.
template <typename Parse>
bool parse_at(const File& file, std::uint64_t offset, std::string* bytes, Parse parse) {
  if (offset >= file.size) return false;
  const std::uint64_t available = file.size - offset;
  for (std::size_t window = FIRST_WINDOW;; window *= 2) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(window, available));
    if (!read_exact(file, offset, count, bytes)) return false;
    Parser p{*bytes, count == available};
    if (parse(p)) {
      bytes->resize(p.at);
      return true;
    }
    if (p.status != Status::MORE || count == available || window >= MAX_OBJECT_BYTES) return false;
  }
}

// The object "number generation obj ... endobj" at offset. A stream is never
// on the way to a link, so one is not understood.
bool load_object(const File& file, std::uint64_t offset, std::uint32_t number, std::uint16_t generation,
                 Object* out) {
  out->number = number;
  out->generation = generation;
  out->offset = offset;
  return parse_at(file, offset, &out->bytes, [&](Parser& p) {
    Value n, g, obj;
    if (!parse_token(p, 0, &n) || !parse_token(p, 0, &g) || !parse_token(p, 0, &obj)) return false;
    if (n.begin != 0 || n.kind != Kind::INTEGER || n.number != number || g.kind != Kind::INTEGER ||
        g.number != generation || obj.kind != Kind::KEYWORD || obj.text != "obj")
      return fail(p, Status::BAD);
    std::vector<Value> items;
    std::string keyword;
    if (!parse_items(p, 0, Close::OBJECT, &items, &keyword)) return false;
    if (items.size() != 1 || keyword != "endobj") return fail(p, Status::BAD);
    out->value = std::move(items[0]);
    return true;
  });
}

// ---- Cross-reference tables -----------------------------------------------

struct Subsection {
  std::uint32_t first = 0, count = 0;
  std::uint64_t entries = 0;  // offset of its first entry
};

struct Section {
  std::uint64_t offset = 0;
  std::vector<Subsection> subsections;  // sorted, none overlapping
};

struct Xref {
  std::vector<Section> sections;  // newest first
  std::uint32_t objects = 0;      // the newest /Size
  Value root, info;               // from the newest trailer
  std::string id_bytes;           // /ID as written
};

// One entry's 20 bytes: ten digits, five digits, n or f, two bytes of end.
bool parse_entry(std::string_view entry, std::uint64_t* offset, std::uint16_t* generation, bool* used) {
  if (entry.size() != ENTRY_BYTES || entry[10] != ' ' || entry[16] != ' ') return false;
  std::uint64_t o = 0;
  std::uint32_t g = 0;
  for (int i = 0; i < 10; ++i) {
    if (entry[i] < '0' || entry[i] > '9') return false;
    o = o * 10 + static_cast<std::uint64_t>(entry[i] - '0');
  }
  for (int i = 11; i < 16; ++i) {
    if (entry[i] < '0' || entry[i] > '9') return false;
    g = g * 10 + static_cast<std::uint32_t>(entry[i] - '0');
  }
  const std::string_view end = entry.substr(18);
  if ((entry[17] != 'n' && entry[17] != 'f') || g > 65535 || (end != " \n" && end != " \r" && end != "\r\n"))
    return false;
  *offset = o;
  *generation = static_cast<std::uint16_t>(g);
  *used = entry[17] == 'n';
  return true;
}

// The table at offset: its subsections (each entry checked, so that an entry
// can later be read where its number puts it) and its trailer.
bool load_section(const File& file, std::uint64_t offset, std::size_t* subsections_left, Section* section,
                  Value* trailer, std::string* trailer_bytes) {
  section->offset = offset;
  std::string bytes;
  std::uint64_t at = offset;
  bool first_line = true;
  for (;;) {
    // The next subsection's header, or the trailer.
    bool is_trailer = false;
    Subsection sub;
    const bool parsed = parse_at(file, at, &bytes, [&](Parser& p) {
      *trailer = {};  // a window too short may have filled some of it
      Value word;
      if (first_line) {
        if (!parse_token(p, 0, &word)) return false;
        if (word.begin != 0 || word.kind != Kind::KEYWORD || word.text != "xref") return fail(p, Status::BAD);
      }
      if (!parse_token(p, 0, &word)) return false;
      if (word.kind == Kind::KEYWORD && word.text == "trailer") {
        is_trailer = true;
        if (!parse_token(p, 1, trailer)) return false;
        if (trailer->kind != Kind::DICTIONARY) return fail(p, Status::BAD);
        return true;
      }
      Value count;
      if (!parse_token(p, 0, &count)) return false;
      if (word.kind != Kind::INTEGER || count.kind != Kind::INTEGER || word.number < 0 || count.number < 0 ||
          static_cast<std::uint64_t>(word.number + count.number) > MAX_OBJECTS)
        return fail(p, Status::BAD);
      sub.first = static_cast<std::uint32_t>(word.number);
      sub.count = static_cast<std::uint32_t>(count.number);
      while (p.at < p.bytes.size() && p.bytes[p.at] == ' ') ++p.at;
      if (p.at >= p.bytes.size()) return run_out(p);
      if (p.bytes[p.at] == '\n') {
        ++p.at;
      } else if (p.bytes[p.at] == '\r') {
        char next;
        if (!peek_next(p, &next)) return false;
        p.at += next == '\n' ? 2 : 1;
      } else {
        return fail(p, Status::BAD);
      }
      return true;
    });
    if (!parsed) return false;
    first_line = false;
    if (is_trailer) {
      *trailer_bytes = std::move(bytes);
      break;
    }
    if (*subsections_left == 0) return false;
    --*subsections_left;
    sub.entries = at + bytes.size();
    std::string entries;
    std::uint64_t entry_offset;
    std::uint16_t generation;
    bool used;
    for (std::uint32_t done = 0; done < sub.count;) {
      const std::uint32_t n = std::min<std::uint32_t>(sub.count - done, ENTRIES_PER_READ);
      if (!read_exact(file, sub.entries + std::uint64_t{done} * ENTRY_BYTES, n * ENTRY_BYTES, &entries))
        return false;
      for (std::uint32_t i = 0; i < n; ++i)
        if (!parse_entry(std::string_view(entries).substr(i * ENTRY_BYTES, ENTRY_BYTES), &entry_offset,
                         &generation, &used))
          return false;
      done += n;
    }
    at = sub.entries + std::uint64_t{sub.count} * ENTRY_BYTES;
    if (sub.count > 0) section->subsections.push_back(sub);
  }
  auto& subs = section->subsections;
  std::sort(subs.begin(), subs.end(),
            [](const Subsection& a, const Subsection& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < subs.size(); ++i)
    if (subs[i].first < subs[i - 1].first + subs[i - 1].count) return false;
  return true;
}

// The integer offset after the last startxref, which the end of the file
// must follow: startxref, the offset, %%EOF, ends of line.
bool find_startxref(const File& file, std::uint64_t* xref) {
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(file.size, TAIL_BYTES));
  std::string tail;
  if (!read_exact(file, file.size - count, count, &tail)) return false;
  const std::size_t keyword = tail.rfind("startxref");
  if (keyword == std::string::npos) return false;
  Parser p{std::string_view(tail).substr(keyword + 9), true};
  Value offset, eof;
  if (!parse_token(p, 0, &offset) || offset.kind != Kind::INTEGER || offset.number < 0) return false;
  while (p.at < p.bytes.size() && is_white(p.bytes[p.at])) ++p.at;
  if (p.bytes.substr(p.at, 5) != "%%EOF") return false;
  for (p.at += 5; p.at < p.bytes.size(); ++p.at)
    if (!is_white(p.bytes[p.at])) return false;
  *xref = static_cast<std::uint64_t>(offset.number);
  return true;
}

// Every table from the newest back along /Prev, and what the newest trailer
// says of the file.
bool load_xref(const File& file, Xref* xref) {
  std::uint64_t offset;
  if (!find_startxref(file, &offset)) return false;
  std::size_t subsections_left = MAX_SUBSECTIONS;
  // A /Prev that leads back round ends at the bound.
  for (;;) {
    if (xref->sections.size() == MAX_SECTIONS) return false;
    Section section;
    Value trailer;
    std::string trailer_bytes;
    if (!load_section(file, offset, &subsections_left, &section, &trailer, &trailer_bytes)) return false;
    const Value *size, *prev, *encrypt, *stream, *root, *info, *id;
    if (!lookup(trailer, "Size", &size) || !lookup(trailer, "Prev", &prev) ||
        !lookup(trailer, "Encrypt", &encrypt) || !lookup(trailer, "XRefStm", &stream) ||
        !lookup(trailer, "Root", &root) || !lookup(trailer, "Info", &info) || !lookup(trailer, "ID", &id))
      return false;
    if (size->kind != Kind::INTEGER || size->number < 1 ||
        static_cast<std::uint64_t>(size->number) > MAX_OBJECTS || encrypt->kind != Kind::NUL ||
        stream->kind != Kind::NUL)
      return false;
    if (xref->sections.empty()) {
      if (root->kind != Kind::REFERENCE || (info->kind != Kind::REFERENCE && info->kind != Kind::NUL) ||
          (id->kind != Kind::ARRAY && id->kind != Kind::NUL))
        return false;
      xref->objects = static_cast<std::uint32_t>(size->number);
      xref->root = *root;
      xref->info = *info;
      if (id->kind == Kind::ARRAY) xref->id_bytes = trailer_bytes.substr(id->begin, id->end - id->begin);
    }
    // No table lists an object beyond the newest /Size.
    for (const Subsection& sub : section.subsections)
      if (std::uint64_t{sub.first} + sub.count > xref->objects) return false;
    xref->sections.push_back(std::move(section));
    if (prev->kind == Kind::NUL) return true;
    if (prev->kind != Kind::INTEGER) return false;
    offset = static_cast<std::uint64_t>(prev->number);  // one below 0 lies beyond the file
  }
}

// Where the newest table that lists object number puts it; false where it is
// free or listed nowhere.
bool find_entry(const File& file, const Xref& xref, std::uint32_t number, std::uint64_t* offset,
                std::uint16_t* generation) {
  for (const Section& section : xref.sections) {
    const auto& subs = section.subsections;
    auto it = std::upper_bound(subs.begin(), subs.end(), number,
                               [](std::uint32_t n, const Subsection& sub) { return n < sub.first; });
    if (it == subs.begin()) continue;
    --it;
    if (number - it->first >= it->count) continue;
    std::string entry;
    bool used;
    if (!read_exact(file, it->entries + std::uint64_t{number - it->first} * ENTRY_BYTES, ENTRY_BYTES,
                    &entry) ||
        !parse_entry(entry, offset, generation, &used))
      return false;
    return used;
  }
  return false;
}

// ---- The walk to the links ------------------------------------------------

using Held = std::shared_ptr<const Object>;

struct Walk {
  File file;
  Xref xref;
  std::uint64_t nodes = 0;
  std::uint64_t annotations = 0;
  std::uint64_t loaded = 0;  // bytes
  struct Found {
    Held holder;
    const Value* uri;
  };
  std::vector<Found> found;
};

// The object a reference names, which must be where the table says.
bool load_reference(Walk& walk, const Value& reference, Held* out) {
  std::uint64_t offset;
  std::uint16_t generation;
  if (!find_entry(walk.file, walk.xref, static_cast<std::uint32_t>(reference.number), &offset, &generation) ||
      generation != reference.generation)
    return false;
  auto object = std::make_shared<Object>();
  if (!load_object(walk.file, offset, static_cast<std::uint32_t>(reference.number), generation, object.get()))
    return false;
  // A tree that names one large object over and over would take for ever.
  walk.loaded += object->bytes.size();
  if (walk.loaded > MAX_LOADED) return false;
  *out = std::move(object);
  return true;
}

// A value, or the object it refers to, with the object that holds its bytes.
struct Resolved {
  Held holder;
  const Value* value = nullptr;
};

bool resolve(Walk& walk, const Held& holder, const Value& value, Resolved* out) {
  if (value.kind != Kind::REFERENCE) {
    *out = {holder, &value};
    return true;
  }
  Held object;
  if (!load_reference(walk, value, &object)) return false;
  if (object->value.kind == Kind::REFERENCE) return false;
  out->value = &object->value;
  out->holder = std::move(object);
  return true;
}

// The entry key of a dictionary, resolved; null where absent.
bool entry(Walk& walk, const Resolved& dictionary, std::string_view key, Resolved* out) {
  const Value* value;
  return lookup(*dictionary.value, key, &value) && resolve(walk, dictionary.holder, *value, out);
}

bool is_name(const Resolved& r, std::string_view name) {
  return r.value->kind == Kind::NAME && r.value->text == name;
}

// One annotation: a link whose URI action holds a literal string is found;
// any other is left as it is.
bool visit_annotation(Walk& walk, const Resolved& annotation) {
  if (annotation.value->kind != Kind::DICTIONARY) return false;
  Resolved subtype, action, type, uri;
  if (!entry(walk, annotation, "Subtype", &subtype)) return false;
  if (!is_name(subtype, "Link")) return true;
  if (!entry(walk, annotation, "A", &action)) return false;
  if (action.value->kind != Kind::DICTIONARY) return true;
  if (!entry(walk, action, "S", &type)) return false;
  if (!is_name(type, "URI")) return true;
  if (!entry(walk, action, "URI", &uri)) return false;
  if (uri.value->kind == Kind::LITERAL) walk.found.push_back({uri.holder, uri.value});
  return true;
}

bool visit_page(Walk& walk, const Resolved& page) {
  Resolved annots;
  if (!entry(walk, page, "Annots", &annots)) return false;
  if (annots.value->kind == Kind::NUL) return true;
  if (annots.value->kind != Kind::ARRAY) return false;
  for (const Value& item : annots.value->items) {
    if (++walk.annotations > MAX_ANNOTATIONS) return false;
    Resolved annotation;
    if (!resolve(walk, annots.holder, item, &annotation) || !visit_annotation(walk, annotation)) return false;
  }
  return true;
}

// A node of the page tree and all below it; pages counts its leaves, which
// must be what each node's /Count says.
bool visit_node(Walk& walk, const Value& reference, int depth, std::uint64_t* pages) {
  if (reference.kind != Kind::REFERENCE || depth > MAX_TREE_DEPTH || ++walk.nodes > MAX_TREE_NODES)
    return false;
  Resolved node;
  if (!resolve(walk, nullptr, reference, &node) || node.value->kind != Kind::DICTIONARY) return false;
  Resolved type;
  if (!entry(walk, node, "Type", &type)) return false;
  if (is_name(type, "Page")) {
    *pages = 1;
    return visit_page(walk, node);
  }
  if (!is_name(type, "Pages")) return false;
  Resolved kids, count;
  if (!entry(walk, node, "Kids", &kids) || !entry(walk, node, "Count", &count) ||
      kids.value->kind != Kind::ARRAY || count.value->kind != Kind::INTEGER)
    return false;
  *pages = 0;
  for (const Value& kid : kids.value->items) {
    std::uint64_t below;
    if (!visit_node(walk, kid, depth + 1, &below)) return false;
    *pages += below;
  }
  // An absurd /Count, or one below 0, is found out here.
  return *pages == static_cast<std::uint64_t>(count.value->number);
}

bool walk_links(Walk& walk) {
  if (!load_xref(walk.file, &walk.xref)) return false;
  Resolved catalog;
  if (!resolve(walk, nullptr, walk.xref.root, &catalog) || catalog.value->kind != Kind::DICTIONARY)
    return false;
  const Value* tree;
  if (!lookup(*catalog.value, "Pages", &tree)) return false;
  std::uint64_t count;
  return visit_node(walk, *tree, 0, &count);
}

// The links once each, in the order first met.
std::vector<Walk::Found> distinct(const std::vector<Walk::Found>& found) {
  std::set<std::pair<std::uint32_t, std::size_t>> seen;
  std::vector<Walk::Found> out;
  for (const Walk::Found& f : found)
    if (seen.insert({f.holder->number, f.uri->begin}).second) out.push_back(f);
  return out;
}

// A literal string that reads back as bytes.
std::string literal(std::string_view bytes) {
  std::string out = "(";
  for (const char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "\\r";  // a bare one would read back as a line feed
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + ")";
}

std::string padded(std::uint64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

std::string reference_text(const Value& reference) {
  return std::to_string(reference.number) + " " + std::to_string(reference.generation) + " R";
}

}  // namespace

bool read_pdf_links(std::uint64_t size, PdfReader read, void* read_context, PdfLinks* out) {
  Walk walk;
  walk.file = {size, read, read_context};
  *out = {};
  if (!walk_links(walk)) return false;
  for (const Walk::Found& f : distinct(walk.found)) {
    const Object& o = *f.holder;
    out->links.push_back({o.number, o.generation, o.offset, o.offset + o.bytes.size(),
                          o.offset + f.uri->begin, o.offset + f.uri->end, f.uri->text});
  }
  out->xref = walk.xref.sections[0].offset;
  out->objects = walk.xref.objects;
  for (std::size_t i = 1; i < walk.xref.sections.size(); ++i)
    out->prev.push_back(walk.xref.sections[i].offset);
  return true;
}

std::string link_update(std::uint64_t size, PdfReader read, void* read_context, UriMapper map,
                        void* map_context) {
  Walk walk;
  walk.file = {size, read, read_context};
  if (!walk_links(walk)) return {};

  // The new URIs, by the object that holds each.
  struct Change {
    Held holder;
    std::size_t begin, end;
    std::string uri;
  };
  std::vector<Change> changes;
  for (const Walk::Found& f : distinct(walk.found)) {
    std::string replacement;
    if (map(map_context, f.uri->text, &replacement) && replacement != f.uri->text)
      changes.push_back({f.holder, f.uri->begin, f.uri->end, std::move(replacement)});
  }
  if (changes.empty()) return {};
  // Within one object, page order is the order of its bytes.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.holder->number < b.holder->number; });

  std::string last;
  if (!read_exact(walk.file, size - 1, 1, &last)) return {};
  std::string update = last[0] == '\n' || last[0] == '\r' ? "" : "\n";

  // Each changed object in full, as written but for its URIs.
  struct Written {
    std::uint32_t number;
    std::uint16_t generation;
    std::uint64_t offset;
  };
  std::vector<Written> written;
  for (std::size_t i = 0; i < changes.size();) {
    const Object& object = *changes[i].holder;
    written.push_back({object.number, object.generation, size + update.size()});
    std::size_t copied = 0;
    for (; i < changes.size() && changes[i].holder->number == object.number; ++i) {
      update.append(object.bytes, copied, changes[i].begin - copied);
      update += literal(changes[i].uri);
      copied = changes[i].end;
    }
    update.append(object.bytes, copied);
    update += '\n';
  }

  const std::uint64_t xref = size + update.size();
  if (xref > MAX_OFFSET) return {};
  update += "xref\n";
  for (const Written& w : written)
    update +=
        std::to_string(w.number) + " 1\n" + padded(w.offset, 10) + " " + padded(w.generation, 5) + " n\r\n";
  update +=
      "trailer\n<< /Size " + std::to_string(walk.xref.objects) + " /Root " + reference_text(walk.xref.root);
  if (walk.xref.info.kind == Kind::REFERENCE) update += " /Info " + reference_text(walk.xref.info);
  if (!walk.xref.id_bytes.empty()) update += " /ID " + walk.xref.id_bytes;
  update += " /Prev " + std::to_string(walk.xref.sections[0].offset) + " >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
  return update;
}

bool pdf_object_offsets(std::uint64_t size, PdfReader read, void* read_context,
                        std::vector<std::uint64_t>* offsets) {
  const File file{size, read, read_context};
  Xref xref;
  offsets->clear();
  if (!load_xref(file, &xref)) return false;
  offsets->assign(xref.objects, 0);
  for (std::uint32_t number = 0; number < xref.objects; ++number) {
    std::uint64_t offset;
    std::uint16_t generation;
    if (find_entry(file, xref, number, &offset, &generation)) (*offsets)[number] = offset;
  }
  return true;
}

}  // namespace mirrorpdf
