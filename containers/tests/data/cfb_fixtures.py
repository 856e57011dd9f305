#!/usr/bin/env python3
"""Compound files for the reader's tests: valid ones with many streams, nested storages and
mini-stream data (listed by olefile, the independent judge), and hostile ones made from them by
breaking one structure each.

    cfb_fixtures.py OUTDIR

Writes OUTDIR/cfb_*.cfb, OUTDIR/cfb_*.list (what olefile reads from each valid file) and
OUTDIR/hostile_*.cfb with OUTDIR/hostile.txt (one line per file: name and what it breaks)."""
import hashlib
import os
import random
import struct
import sys

import olefile

FREE, END, FATSECT = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD
NOSTREAM = 0xFFFFFFFF


def name_bytes(name):
    return name.encode("utf-16-le") + b"\0\0"


def cfb_key(name):
    # The order of siblings in a compound file: shorter names first, then by upper-case code units.
    return (len(name), name.upper())


class Node:
    def __init__(self, name, data=None, children=None, clsid=b"\0" * 16):
        self.name, self.data, self.children, self.clsid = name, data, children, clsid
        self.index = None


def build(tree):
    """tree: {name: bytes | (clsid, {subtree})} into a Node."""
    def make(name, value):
        if isinstance(value, tuple):
            clsid, sub = value
            return Node(name, children=[make(k, v) for k, v in sub.items()], clsid=clsid)
        return Node(name, data=value)
    clsid, sub = tree
    return Node("Root Entry", children=[make(k, v) for k, v in sub.items()], clsid=clsid)


def write_cfb(path, tree, shift=9, order_seed=None, mini_cutoff=4096):
    ss = 1 << shift
    mss = 64
    root = build(tree)
    nodes = []

    def number(node):
        node.index = len(nodes)
        nodes.append(node)
        for c in node.children or []:
            number(c)
    number(root)
    if order_seed is not None:
        # Same tree, another order of the entries in the directory.
        rest = nodes[1:]
        random.Random(order_seed).shuffle(rest)
        nodes = [root] + rest
        for k, n in enumerate(nodes):
            n.index = k

    # Small streams go to the mini stream, large ones to regular sectors.
    mini = bytearray()
    minifat = []
    for n in nodes:
        if n.data is not None and len(n.data) < mini_cutoff:
            if not n.data:
                n.start = END
                continue
            n.start = len(mini) // mss
            count = (len(n.data) + mss - 1) // mss
            minifat += [n.start + k + 1 for k in range(count - 1)] + [END]
            mini += n.data + b"\0" * (count * mss - len(n.data))

    sectors = []  # sector contents in file order
    fat = []

    def place(data):
        if not data:
            return END
        first = len(sectors)
        count = (len(data) + ss - 1) // ss
        for k in range(count):
            sectors.append(data[k * ss:(k + 1) * ss].ljust(ss, b"\0"))
            fat.append(first + k + 1 if k + 1 < count else END)
        return first

    root.start = place(bytes(mini))
    root.size = len(mini)
    for n in nodes:
        if n.data is not None and len(n.data) >= mini_cutoff:
            n.start = place(n.data)

    # Each storage's children hang from it as a balanced tree in compound-file order.
    links = {n.index: [NOSTREAM, NOSTREAM, NOSTREAM] for n in nodes}

    def balance(children):
        if not children:
            return NOSTREAM
        children = sorted(children, key=lambda c: cfb_key(c.name))
        mid = len(children) // 2
        top = children[mid]
        links[top.index][0] = balance(children[:mid])
        links[top.index][1] = balance(children[mid + 1:])
        return top.index
    for n in nodes:
        if n.children is not None:
            links[n.index][2] = balance(n.children)

    directory = bytearray()
    for n in nodes:
        nb = name_bytes(n.name)
        kind = 5 if n is root else (1 if n.children is not None else 2)
        size = root.size if n is root else (len(n.data) if n.data is not None else 0)
        start = n.start if (n is root or n.data is not None) else 0
        left, right, child = links[n.index]
        entry = nb.ljust(64, b"\0") + struct.pack("<HBB", len(nb), kind, 1)
        entry += struct.pack("<III", left, right, child)
        entry += (n.clsid if kind != 2 else b"\0" * 16) + b"\0" * 4 + b"\0" * 16
        entry += struct.pack("<III", start if start is not None else END, size, 0)
        directory += entry
    while len(directory) % ss:
        directory += (b"\0" * 64 + struct.pack("<HBB", 0, 0, 0) + struct.pack("<III", NOSTREAM, NOSTREAM, NOSTREAM)
                      + b"\0" * 36 + struct.pack("<III", 0, 0, 0))
    dir_start = place(bytes(directory))
    mf = b"".join(struct.pack("<I", v) for v in minifat)
    minifat_start = place(mf) if mf else END
    minifat_count = (len(mf) + ss - 1) // ss

    # FAT sectors come last; their own entries are FATSECT.
    per = ss // 4
    nfat = 1
    while (len(fat) + nfat + per - 1) // per > nfat:
        nfat += 1
    assert nfat <= 109
    fat_first = len(fat)
    fat += [FATSECT] * nfat
    fat += [FREE] * (nfat * per - len(fat))
    fatbytes = b"".join(struct.pack("<I", v) for v in fat)
    for k in range(nfat):
        sectors.append(fatbytes[k * ss:(k + 1) * ss])

    header = bytearray(512)
    header[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHH", header, 24, 0x3E, 3 if shift == 9 else 4, 0xFFFE, shift)
    struct.pack_into("<H", header, 32, 6)
    struct.pack_into("<IIIIIIIII", header, 40, 0, nfat, dir_start, 0, mini_cutoff,
                     minifat_start, minifat_count, END, 0)
    difat = [fat_first + k for k in range(nfat)] + [FREE] * (109 - nfat)
    struct.pack_into("<109I", header, 76, *difat)
    with open(path, "wb") as f:
        f.write(bytes(header).ljust(ss, b"\0"))
        for s in sectors:
            f.write(s)
    return {"sector_size": ss, "fat_first": fat_first, "dir_start": dir_start, "nodes": nodes,
            "fat": fat, "minifat_start": minifat_start}


def listing(path, out):
    """What olefile reads: one line per storage (D path) and stream (S path size sha1), paths as hex
    of the raw name bytes joined by '/'."""
    ole = olefile.OleFileIO(path)
    lines = []

    # By the directory entries themselves: olefile's lookups by name ignore letter case.
    def walk(entry, prefix):
        for kid in entry.kids:
            hexpath = prefix + name_bytes(kid.name).hex()
            if kid.entry_type == olefile.STGTY_STREAM:
                data = ole._open(kid.isectStart, kid.size).read()
                assert len(data) == kid.size
                lines.append("S %s %d %s" % (hexpath, len(data), hashlib.sha1(data).hexdigest()))
            else:
                lines.append("D %s" % hexpath)
                walk(kid, hexpath + "2f")
    walk(ole.root, "")
    with open(out, "w") as f:
        f.write("\n".join(sorted(lines)) + "\n")


def rnd(seed, n):
    return random.Random(seed).randbytes(n)


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    clsid = bytes(range(16))
    many = {"s%03d" % k: rnd(k, (k * 397) % 9000) for k in range(60)}
    nested = (clsid, {
        "top": rnd(1, 100),
        "Cutoff-1": rnd(2, 4095),
        "Cutoff": rnd(3, 4096),
        "big": rnd(4, 70000),
        "empty": b"",
        "Lower": rnd(5, 10),
        "lower": rnd(6, 11),
        "Storage A": (bytes(reversed(range(16))), {
            "inner1": rnd(7, 300),
            "inner2": rnd(8, 5000),
            "Deeper": (b"\x11" * 16, {"leaf": rnd(9, 64), "leaf2": rnd(10, 65)}),
        }),
        # Names holding the byte 0x2F, as the encoded names of installer databases often do.
        "\u3b2f\u4840": rnd(11, 200),
        "\u482f": (b"\x33" * 16, {"x": rnd(12, 33), "\u2f2f": rnd(13, 5000)}),
        "StorB": (b"\x22" * 16, {}),
    })
    write_cfb(os.path.join(outdir, "cfb_nested.cfb"), nested)
    write_cfb(os.path.join(outdir, "cfb_nested_shuffled.cfb"), nested, order_seed=7)
    write_cfb(os.path.join(outdir, "cfb_nested_4k.cfb"), nested, shift=12)
    write_cfb(os.path.join(outdir, "cfb_many.cfb"), (clsid, many))
    for name in ("cfb_nested", "cfb_nested_shuffled", "cfb_nested_4k", "cfb_many"):
        listing(os.path.join(outdir, name + ".cfb"), os.path.join(outdir, name + ".list"))

    # Hostile files: each breaks one structure of a valid one.
    small = (clsid, {"a": rnd(20, 100), "b": rnd(21, 5000), "c": rnd(22, 9000),
                     "S": (clsid, {"x": rnd(23, 50)})})
    base = os.path.join(outdir, "hostile_base.cfb")
    info = write_cfb(base, small)
    raw = open(base, "rb").read()
    ss = info["sector_size"]
    nodes = {n.name: n for n in info["nodes"]}
    fat_off = ss * (info["fat_first"] + 1)
    dir_off = ss * (info["dir_start"] + 1)
    cases = []

    def emit(name, what, patches):
        data = bytearray(raw)
        for offset, fmt, value in patches:
            struct.pack_into(fmt, data, offset, value)
        with open(os.path.join(outdir, name + ".cfb"), "wb") as f:
            f.write(data)
        cases.append("%s %s" % (name, what))

    def entry(n):
        return dir_off + 128 * nodes[n].index

    c_start = nodes["c"].start
    emit("hostile_fat_loop", "stream c's chain loops back to its first sector",
         [(fat_off + 4 * (c_start + 1), "<I", c_start)])
    emit("hostile_fat_self", "stream c's chain points to itself",
         [(fat_off + 4 * c_start, "<I", c_start)])
    emit("hostile_dir_chain_loop", "the directory chain loops",
         [(fat_off + 4 * info["dir_start"], "<I", info["dir_start"])])
    emit("hostile_sibling_cycle", "entry b is its own left and right sibling",
         [(entry("b") + 68, "<I", nodes["b"].index), (entry("b") + 72, "<I", nodes["b"].index)])
    emit("hostile_storage_cycle", "storage S has the root's child tree as its child",
         [(entry("S") + 76, "<I", struct.unpack_from("<I", raw, dir_off + 76)[0])])
    emit("hostile_chain_past_end", "stream c starts beyond the file",
         [(entry("c") + 116, "<I", 0x00FFFFF0)])
    emit("hostile_chain_into_nowhere", "stream c's second sector lies beyond the table",
         [(fat_off + 4 * c_start, "<I", 0x7FFFFFF0)])
    emit("hostile_huge_size", "stream c claims 4 GiB - 16",
         [(entry("c") + 120, "<I", 0xFFFFFFF0)])
    emit("hostile_shift6", "sector shift 6", [(30, "<H", 6)])
    emit("hostile_shift31", "sector shift 31", [(30, "<H", 31)])
    emit("hostile_shift30", "sector shift 30 in a small file", [(30, "<H", 30)])
    emit("hostile_shiftffff", "sector shift 0xFFFF", [(30, "<H", 0xFFFF)])
    emit("hostile_mini_shift", "mini sector shift above the sector shift", [(32, "<H", 10)])
    emit("hostile_cutoff", "mini stream cutoff 4095", [(56, "<I", 4095)])
    emit("hostile_cutoff0", "mini stream cutoff 0", [(56, "<I", 0)])
    emit("hostile_fat110", "110 FAT sectors without DIFAT sectors", [(44, "<I", 110)])
    emit("hostile_fat_count", "4 million FAT sectors, one DIFAT sector that loops",
         [(44, "<I", 4000000), (72, "<I", 0xFFFFFFFF), (68, "<I", info["fat_first"])])
    emit("hostile_no_fat", "no FAT sectors", [(44, "<I", 0)])
    emit("hostile_fat_past_end", "the FAT sector lies beyond the file", [(76, "<I", 0x00FFFFFF)])
    emit("hostile_dir_past_end", "the directory starts beyond the table", [(48, "<I", 0x00FFFFFF)])
    emit("hostile_minifat_loop", "the mini FAT chain loops",
         [(fat_off + 4 * info["minifat_start"], "<I", info["minifat_start"])] if info["minifat_start"] < 0xFFFFFFF0 else [])
    emit("hostile_type0", "entry a has type 0", [(entry("a") + 66, "<B", 0)])
    emit("hostile_name0", "entry b has a name length of 0", [(entry("b") + 64, "<H", 0)])
    emit("hostile_mini_past_end", "stream a's mini sector lies beyond the mini stream",
         [(entry("a") + 116, "<I", 5000)])
    with open(os.path.join(outdir, "hostile.txt"), "w") as f:
        f.write("\n".join(cases) + "\n")
    # A truncated file: the last sectors are gone.
    with open(os.path.join(outdir, "hostile_truncated.cfb"), "wb") as f:
        f.write(raw[:len(raw) // 2])
    with open(os.path.join(outdir, "hostile.txt"), "a") as f:
        f.write("hostile_truncated the second half of the file is missing\n")


if __name__ == "__main__":
    main(sys.argv[1])
