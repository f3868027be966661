// Fields of a record named the way an expectation names them: by the path
// the decoder prints ("vlan_rule.usFilterRule.innerTagVid"), by any tail
// of it that names one field only ("usFilterRule.innerTagVid"), array
// elements with their index ("flowId[1]").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reflect.h"

namespace tr142sim {

// One field that holds a number: its whole path and where it sits.
struct FieldLeaf {
    std::string path; // "vlan_rule.usFilterRule.innerTagVid", "flowId[1]"
    const FieldDesc *field;
    std::size_t offset; // from the start of the record
};

// Every leaf of a record, each path after `prefix`.
std::vector<FieldLeaf> field_leaves(const TypeDesc &type, const std::string &prefix = "");

// The leaves NAME names: the one whose whole path is NAME; otherwise every
// leaf whose path ends in ".NAME". More than one is an ambiguity.
std::vector<const FieldLeaf *> resolve_field(const std::vector<FieldLeaf> &leaves, const std::string &name);

// "ambiguous field 'innerTagVid': vlan_rule.usFilterRule.innerTagVid, vlan_rule.dsFilterRule.innerTagVid"
std::string ambiguous_field(const std::string &name, const std::vector<const FieldLeaf *> &matches);

// Whether NAME is an array of the record written without an index.
bool names_an_array(const std::vector<FieldLeaf> &leaves, const std::string &name);

// The number a VALUE word stands for in a field: a number, a member of the
// field's enumeration (whole, or by the part after its last prefix, "BOTH"
// for "OMCI_RULE_DIR_BOTH", when only one member ends so), or for a mask
// '|'-joined bit names and numbers. Null with the reason when it is none.
std::optional<std::int64_t> field_value(const FieldDesc &f, const std::string &value, std::string *why);

// Whether the field at `leaf` in the record holds `value` (compared in the
// field's own width, so -1 and 0xffffffff are the same 4-byte value).
bool field_holds(const FieldLeaf &leaf, const std::uint8_t *record, std::int64_t value);

// The field's value as the decoder reads it (for "happened" texts).
std::int64_t field_read(const FieldLeaf &leaf, const std::uint8_t *record);

} // namespace tr142sim
