#include "receive/address_list.h"

#include "receive/line_text.h"

namespace brantok {

std::vector<std::string> split_addresses(std::string_view text) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    bool doubleqt = false, singleqt = false;
    size_t start = 0;
    for (size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        if (c == '"') doubleqt = !doubleqt;
        if (c == '\'') singleqt = !singleqt;
        if (c == ',' && !doubleqt && !singleqt) {
            pieces.emplace_back(trimmed(text.substr(start, k - start)));
            start = k + 1;
        }
    }
    pieces.emplace_back(trimmed(text.substr(start)));
    return pieces;
}

bool AddressList::add(std::string address) {
    // what an address item cannot hold is cut off here, so that the
    // address counts with what is written of it
    if (address.size() > kMaxAddressText) address.resize(kMaxAddressText);
    size_t cost = address.size() + kListEntryCost;
    if (bytes_ + cost > kMaxListText) return false;
    bytes_ += cost;
    entries_.push_back(std::move(address));
    return true;
}

void AddressList::clear() {
    entries_.clear();
    bytes_ = 0;
}

}  // namespace brantok
