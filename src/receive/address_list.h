// The address lists of an imported message: the captured From, To, cc, bcc
// and Newsgroups fields split into their addresses.
//
// A field is split at the commas outside double and single quotes; each
// address keeps its full text (display name, quotes, angle brackets). Each
// list takes a bounded amount of address text, so a header of any length
// cannot make memory grow without end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brantok {

// Address text one list of a message takes at most (each entry counted
// with kListEntryCost bytes more than its text); later addresses of that
// kind are dropped.
constexpr size_t kMaxListText = 65536;
constexpr size_t kListEntryCost = 16;
// The longest address kept: what one address item of a message file holds.
// A longer one is cut, never dropped (a field of one address of 65,521
// characters still gives its item).
constexpr size_t kMaxAddressText = 32766;

// The pieces of a field text between the commas outside quotes, each
// trimmed; an empty piece stays (",," gives three). A double quote and a
// single quote each switch their own flag, so an apostrophe in a name
// ("O'Brien") hides the commas after it. An empty text gives no piece.
std::vector<std::string> split_addresses(std::string_view text);

// The addresses of one kind in the order the header gives them.
class AddressList {
public:
    // Appends `address`, cut to kMaxAddressText, unless the list has taken
    // its bound of text: false when it was dropped.
    bool add(std::string address);
    const std::vector<std::string>& entries() const { return entries_; }
    // The entries, to be rewritten in place (decode=1 decodes their encoded
    // words, which seldom makes them longer); the bound is not counted again.
    std::vector<std::string>& entries_to_rewrite() { return entries_; }
    void clear();

private:
    std::vector<std::string> entries_;
    size_t bytes_ = 0;  // text taken, each entry with kListEntryCost more
};

}  // namespace brantok
