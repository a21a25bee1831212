#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tvq::call {

/// The id of a `CallIdentity`. Ids are ordered by their UTF-8 bytes everywhere.
using MemberId = std::string;
using MemberList = std::vector<MemberId>;
using MemberSet = std::set<MemberId>;
template <class Value>
using MemberMap = std::map<MemberId, Value>;

}  // namespace tvq::call
