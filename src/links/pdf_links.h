// The links of a converted PDF, read and rewritten in place: each link's URI
// is handed to a mapping, and those it changes are written as an update
// appended to the file, which leaves the converter's bytes as they are. Pure:
// every byte comes through the caller's reader, and only the parts that lead
// to the links are read (the cross-reference tables, the page tree, the
// annotations and their actions), never a content stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirrorpdf {

// Reads up to count bytes at offset of the PDF into out (replacing its
// content); false when the read fails.
using PdfReader = bool (*)(void* context, std::uint64_t offset, std::size_t count, std::string* out);

// Given a link's URI (the bytes of the literal string, escapes resolved),
// sets replacement to the new URI bytes and returns true, or returns false to
// leave the link as it is.
using UriMapper = bool (*)(void* context, std::string_view uri, std::string* replacement);

// One link's URI where the file's newest cross-reference table places it.
struct PdfLink {
  // The indirect object whose bytes hold the URI: the annotation, or its
  // action where that is an object of its own.
  std::uint32_t object = 0;
  std::uint16_t generation = 0;
  std::uint64_t object_begin = 0;  // where "object generation obj" starts
  std::uint64_t object_end = 0;    // just past its "endobj"
  std::uint64_t uri_begin = 0;     // the literal string, its parentheses included
  std::uint64_t uri_end = 0;
  std::string uri;  // escapes resolved
};

// What an update is appended to.
struct PdfLinks {
  std::vector<PdfLink> links;       // in page order, each literal string once
  std::uint64_t xref = 0;           // the newest cross-reference table (startxref)
  std::uint32_t objects = 0;        // its trailer's /Size
  std::vector<std::uint64_t> prev;  // the older tables, newest first
};

// The links whose URI is a literal string in a URI action of a link
// annotation of some page; the others (a hex string, another action, no
// action) are left out. False when anything in the file is not fully
// understood: link_update then gives up on it too.
bool read_pdf_links(std::uint64_t size, PdfReader read, void* read_context, PdfLinks* out);

// The incremental update that, appended to the PDF of the given size, makes
// each link's URI what map says. Empty when no link changes or when anything
// in the file is not fully understood.
std::string link_update(std::uint64_t size, PdfReader read, void* read_context, UriMapper map,
                        void* map_context);

// Where each object 0 to /Size - 1 is, as the newest table that lists it says
// (0 where it is free or listed nowhere); false as read_pdf_links. Memory in
// proportion to /Size: for checking an update, not for the tool's own use.
bool pdf_object_offsets(std::uint64_t size, PdfReader read, void* read_context,
                        std::vector<std::uint64_t>* offsets);

}  // namespace mirrorpdf
