// The row of an association list: two object paths, and the record list of such rows.
#pragma once

#include <string>
#include <utility>

#include "record_list.h"

// `first` is the group, antecedent, collection, owning or capacity end of the association,
// `second` the other end. A plain value: copies are deep.
class CPathPair {
public:
    CPathPair() = default;
    CPathPair(std::u16string first, std::u16string second) : m_first(std::move(first)), m_second(std::move(second)) {}

    const std::u16string& GetFirst() const { return m_first; }
    const std::u16string& GetSecond() const { return m_second; }

    bool operator==(const CPathPair&) const = default;

private:
    std::u16string m_first;
    std::u16string m_second;
};

// Each association list class derives from this with its own name, layout and Collect.
template <class Derived, RefreshForm Form, ListLayout Layout = DefaultLayout(Form)>
using CPathPairList = CRecordList<Derived, CPathPair, Form, Layout>;
