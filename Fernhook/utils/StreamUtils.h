#ifndef CORVANE_FERNHOOK_STREAMUTILS_H
#define CORVANE_FERNHOOK_STREAMUTILS_H

// Copies between standard streams for message bodies and attachments.
#include <istream>
#include <ostream>

// Copies up to n bytes in reads of at most chunk bytes, stopping early when a
// read yields nothing. Returns the count not copied.
std::streamsize CopyStream(std::istream& in, std::ostream& out, std::streamsize n,
                           std::streamsize chunk);

// As CopyStream, writing each LF that no CR precedes as CR LF (a CR that
// ends one read still pairs with a LF that starts the next). Returns the
// number of LFs converted.
std::streamsize CopyStreamLfToCrLf(std::istream& in, std::ostream& out, std::streamsize n,
                                   std::streamsize chunk);

// Base64 of everything left in the input, standard alphabet, '=' padding, no
// line breaks. Returns whether the output is still good.
bool Base64EncodeStream(std::istream& in, std::ostream& out);

#endif
