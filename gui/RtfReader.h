// A small reader of Rich Text Format, enough for a licence text: groups, paragraphs (\par, \line,
// \tab), bold, italic and underline (\b, \i, \ul, \ulnone, \plain, each with an optional 0 to
// switch off), escaped characters (\\ \{ \}, \'hh in Windows-1252, \uN with \ucN fallback
// skipping, a few named punctuation words) and skipped destinations (\fonttbl, \colortbl,
// \stylesheet, \info, \pict, every {\* ...} group and the like). Everything else is ignored.
//
// The document is filled inside one edit block, so its layout (if it has one) is told of the new
// text once, when all of it is in: the cost stays linear in the text and its format changes.
//
// Thread safety: keeps no state; a document may be filled on one thread at a time.
#pragma once

#include <QByteArray>

class QTextDocument;

namespace qm {

// Replaces the content of `document` with the text of `rtf`. Returns false, leaving the document
// untouched, iff `rtf` does not start with "{\rtf".
bool RtfToDocument(const QByteArray& rtf, QTextDocument* document);

}  // namespace qm
