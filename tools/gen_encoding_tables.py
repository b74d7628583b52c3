#!/usr/bin/env python3
"""Writes mirn-script/src/generated/encoding_tables.cpp: the index tables of the legacy script
decoders (their declarations are in mirn-script/src/encoding_tables.hpp).

Source data: the WHATWG Encoding Standard indexes (CC0) as packaged by Debian in
librust-encoding-index-japanese-dev, -korean-dev and -simpchinese-dev (index date 2014-12-19),
and Python's cp1251 codec for windows-1251. Run once; the output is committed so the build
needs none of these packages:

    python3 tools/gen_encoding_tables.py [registry dir]
"""
import codecs
import glob
import os
import re
import sys

REGISTRY = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/cargo/registry"
OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mirn-script", "src",
                      "generated", "encoding_tables.cpp")


def find(pattern):
    hits = sorted(glob.glob(os.path.join(REGISTRY, pattern)))
    if not hits:
        sys.exit(f"missing {pattern} under {REGISTRY}")
    return hits[-1]


def rust_array(path, name, expected_len):
    text = open(path, encoding="utf-8").read()
    m = re.search(r"static %s: &'static \[u(?:16|32)\] = &\[(.*?)\];" % name, text, re.S)
    if not m:
        sys.exit(f"{name} not found in {path}")
    values = [int(v, 0) for v in m.group(1).replace("\n", " ").split(",") if v.strip()]
    if expected_len is not None and len(values) != expected_len:
        sys.exit(f"{path}: {name} has {len(values)} entries, expected {expected_len}")
    return values


def identifier(path):
    m = re.search(r"// Identifier: ([0-9a-f]+)\n// Date: ([0-9-]+)", open(path, encoding="utf-8").read())
    return f"{m.group(2)} ({m.group(1)[:16]})"


def hex_lines(values):
    return ["    " + ", ".join(f"0x{v:04X}" for v in values[i:i + 12]) + "," for i in range(0, len(values), 12)]


# Most of an index is long stretches of unmapped pointers, and jis0208 holds the IBM extensions
# twice (rows 89 to 92 and again from row 115). The indexes are therefore written as runs of
# mapped pointers over one pool of code points: a stretch of MIN_GAP or more zeros ends a run, and
# a stretch of MIN_REUSE or more code points that the pool already holds points back into it.
MIN_GAP = 12
MIN_REUSE = 48


def runs_of(values):
    """(start, end) of each stretch of `values` without MIN_GAP zeros in a row."""
    runs = []
    i = 0
    while i < len(values):
        if values[i] == 0:
            i += 1
            continue
        end = i
        zeros = 0
        j = i
        while j < len(values) and zeros < MIN_GAP:
            if values[j] == 0:
                zeros += 1
            else:
                zeros = 0
                end = j + 1
            j += 1
        runs.append((i, end))
        i = end
    return runs


class Pool:
    def __init__(self):
        self.values = []
        self.at = {}  # first MIN_REUSE values -> offsets in the pool where they start

    def longest_match(self, seq, i):
        """(offset, length) of the longest stretch of the pool equal to seq[i:], or (None, 0)."""
        best = (None, 0)
        for k in self.at.get(tuple(seq[i:i + MIN_REUSE]), []):
            n = MIN_REUSE
            while i + n < len(seq) and k + n < len(self.values) and self.values[k + n] == seq[i + n]:
                n += 1
            if n > best[1]:
                best = (k, n)
        return best

    def add(self, seq):
        offset = len(self.values)
        self.values += seq
        for k in range(max(0, offset - MIN_REUSE + 1), len(self.values) - MIN_REUSE + 1):
            self.at.setdefault(tuple(self.values[k:k + MIN_REUSE]), []).append(k)
        return offset


def index_runs(pool, values):
    """The (start pointer, count, pool offset) runs that give `values`, adding to `pool`."""
    out = []
    for start, end in runs_of(values):
        seq = values[start:end]
        i = literal = 0
        while i < len(seq):
            k, n = pool.longest_match(seq, i) if len(seq) - i >= MIN_REUSE else (None, 0)
            if k is None:
                i += 1
                continue
            if literal < i:
                out.append((start + literal, i - literal, pool.add(seq[literal:i])))
            out.append((start + i, n, k))
            i += n
            literal = i
        if literal < len(seq):
            out.append((start + literal, len(seq) - literal, pool.add(seq[literal:])))
    expanded = [0] * len(values)
    for start, count, at in out:
        expanded[start:start + count] = pool.values[at:at + count]
    assert expanded == values
    return out


def emit_indexes(indexes):
    """The pool, the runs and one table for each (name, size constant, values, comment)."""
    pool = Pool()
    runs = [index_runs(pool, values) for _, _, values, _ in indexes]
    out = ["// The code points of the runs below.",
           f"constexpr std::uint16_t kIndexPool[{len(pool.values)}] = {{"]
    out += hex_lines(pool.values)
    out += ["};", "",
            "// (start pointer, count, pool offset) of each index's runs, one index after another.",
            f"constexpr IndexRun kIndexRuns[{sum(len(r) for r in runs)}] = {{"]
    for (name, _, _, comment), rs in zip(indexes, runs):
        out.append(f"    // {comment}")
        out += [f"    {{{start}, {count}, {at}}}," for start, count, at in rs]
    out += ["};", ""]
    first = 0
    for (name, size, _, _), rs in zip(indexes, runs):
        out.append(f"constinit const IndexTable<{size}> {name} =\n"
                   f"    expand_index<{size}>(kIndexPool, std::span(kIndexRuns + {first}, {len(rs)}));")
        first += len(rs)
    return "\n".join(out)


jis_path = find("encoding-index-japanese-*/jis0208.rs")
kr_path = find("encoding-index-korean-*/euc_kr.rs")
gb_path = find("encoding-index-simpchinese-*/gb18030.rs")
gbr_path = find("encoding-index-simpchinese-*/gb18030_ranges.rs")

# Unmapped pointers are 0xFFFF in the packaged tables; no pointer maps to U+0000, so 0 marks them here.
def unmapped_to_zero(values):
    return [0 if v == 0xFFFF else v for v in values]

jis = unmapped_to_zero(rust_array(jis_path, "FORWARD_TABLE", 11104))
kr = unmapped_to_zero(rust_array(kr_path, "FORWARD_TABLE", 23750))
gb = unmapped_to_zero(rust_array(gb_path, "FORWARD_TABLE", 23940))
ranges_cp = rust_array(gbr_path, "FORWARD_TABLE", None)
ranges_ptr = rust_array(gbr_path, "BACKWARD_TABLE", None)
assert len(ranges_cp) == len(ranges_ptr)
# The packaged table starts with a (0, 0) sentinel for its own search; the index proper starts at U+0080.
while ranges_cp and ranges_cp[0] < 0x80:
    ranges_cp.pop(0)
    ranges_ptr.pop(0)
assert ranges_ptr[0] == 0 and ranges_cp[0] == 0x80

# The 2014-12-19 index maps A8 BC (pointer 7533) to U+E7C7. The Encoding Standard later moved
# it to U+1E3F and made four-byte pointer 7457 decode to U+E7C7 (done in the decoder). We follow
# that later revision, which the WHATWG reference decodes agree with.
A8BC = (0xA8 - 0x81) * 190 + (0xBC - 0x41)
assert gb[A8BC] == 0xE7C7, hex(gb[A8BC])
gb[A8BC] = 0x1E3F

cp1251 = []
for b in range(0x80, 0x100):
    try:
        cp1251.append(ord(bytes([b]).decode("cp1251")))
    except UnicodeDecodeError:
        # Python leaves 0x98 undefined; WHATWG's windows-1251 index maps it to U+0098.
        assert b == 0x98
        cp1251.append(b)

# Cross-check windows-1251 against encoding_rs's copy of the WHATWG index when it is installed.
rs_data = glob.glob(os.path.join(REGISTRY, "encoding_rs-*/src/data.rs"))
if rs_data:
    text = open(sorted(rs_data)[-1], encoding="utf-8").read()
    m = re.search(r"\n    windows_1251: \[(.*?)\]", text, re.S)
    if m:
        ref = [int(v, 0) for v in m.group(1).replace("\n", " ").split(",") if v.strip()]
        if ref != cp1251:
            sys.exit("windows-1251 table differs from encoding_rs's WHATWG index")
        print("windows-1251 matches encoding_rs data.rs", file=sys.stderr)

pairs = ",\n".join(f"    {{{p}, 0x{c:X}}}" for p, c in zip(ranges_ptr, ranges_cp))

table_source = f"""// Generated by tools/gen_encoding_tables.py; do not edit.
// WHATWG Encoding Standard indexes (public domain, CC0). Index revisions:
//   jis0208 {identifier(jis_path)}
//   euc-kr {identifier(kr_path)}
//   gb18030 {identifier(gb_path)} plus the Standard's later revision that maps A8 BC to
//     U+1E3F and four-byte pointer 7457 to U+E7C7 (the mapping of the WHATWG reference decodes
//     shipped with encoding_rs 0.8); no later change of the index is applied
//   gb18030-ranges {identifier(gbr_path)}
//   windows-1251 from Python's cp1251 with 0x98 mapped to U+0098 as WHATWG does
// A zero entry means the pointer has no code point.
#include "encoding_tables.hpp"

namespace mirn::script::detail {{

{emit_indexes([
    ("kJis0208", "kJis0208Size", jis, "index jis0208: pointer -> code point"),
    ("kEucKr", "kEucKrSize", kr, "index euc-kr: pointer -> code point"),
    ("kGb18030", "kGb18030Size", gb, "index gb18030: pointer -> code point"),
    ("kWindows1251", "128", cp1251, "windows-1251 bytes 0x80..0xFF -> code point"),
])}

// index gb18030 ranges: (pointer, code point) at the start of each linear range, ascending.
const Gb18030Range kGb18030Ranges[{len(ranges_ptr)}] = {{
{pairs},
}};

}}  // namespace mirn::script::detail
"""

with open(OUTPUT, "w", encoding="utf-8") as out:
    out.write(table_source)
