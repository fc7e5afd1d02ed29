"""Appending to cpio archives of every variant, written by trov and by GNU
cpio, with trov -r, trov -u and tcpio -oA: the new members start where the
old trailer started (the bytes before it unchanged), in the archive's own
variant and byte order, and GNU cpio and bsdtar list and extract old and
new; crc sums verify. Archives without a trailer and foreign H= types are
refused without a byte changed."""
import os
import shutil
import subprocess

from cpiobytes import TRAILER, archive, asc, odc
from trovtest import TROV, check, expect, finish, have, run, tempdir

tmp = tempdir()
ENV = {"TZ": "UTC", "LC_ALL": "C"}
PEERS = have("cpio") and have("bsdtar")
HDRSIZE = {"bin": 26, "odc": 76, "asc": 110, "crc": 110}
GNU_NAME = {"bin": "bin", "odc": "odc", "asc": "newc", "crc": "crc"}
MAGIC = {"odc": b"070707", "asc": b"070701", "crc": b"070702"}

OLD = ["a", "d/f600", "link"]
CHANGED = "d/f600"  # rewritten and newer after the first archive
NEW = ["n0", "d/n3000", "nlink"]


def put(path, data, mtime):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_src(base):
    src = os.path.join(base, "src")
    put(os.path.join(src, "a"), b"first\n", 1600000000)
    put(os.path.join(src, "d/f600"), bytes(i % 253 for i in range(600)), 1600000000)
    os.symlink("a", os.path.join(src, "link"))
    put(os.path.join(src, "n0"), b"", 1600000500)
    put(os.path.join(src, "d/n3000"), bytes((i * 7) % 251 for i in range(3000)), 1600000500)
    os.symlink("d/n3000", os.path.join(src, "nlink"))
    return src


def change(src):
    put(os.path.join(src, CHANGED), b"changed later\n" * 30, 1600000900)


def create(writer, variant, arch, src, names):
    if writer == "trov":
        r = run(["-c", f"f={arch}", f"H={variant}", f"C={src}"] + names, env=ENV)
        return r.rc == 0
    p = subprocess.run(["cpio", "-o", "-H", GNU_NAME[variant], "-O", arch], cwd=src,
                       input="\n".join(names).encode() + b"\n", capture_output=True)
    return p.returncode == 0


def append(appender, arch, src, names):
    if appender == "tcpio":
        return run(["-oA", "-O", arch], argv0="tcpio", stdin="\n".join(names).encode() + b"\n",
                   cwd=src, env=ENV)
    key = "-r" if appender == "trov -r" else "-u"
    return run([key, f"f={arch}", f"C={src}"] + names, env=ENV)


def old_trailer_at(blob, variant):
    return blob.index(TRAILER + b"\0") - HDRSIZE[variant]


def snapshot(root, names):
    out = {}
    for n in names:
        p = os.path.join(root, n)
        if os.path.islink(p):
            out[n] = ("link", os.readlink(p))
        elif os.path.isfile(p):
            st = os.stat(p)
            out[n] = ("file", read(p), st.st_mode & 0o7777, int(st.st_mtime))
        else:
            out[n] = None
    return out


def peer_extract(label, argv, arch, names, want):
    dest = os.path.join(tmp, "x-" + label.replace(" ", "_").replace("/", "_"))
    os.makedirs(dest)
    with open(arch, "rb") as f:
        p = subprocess.run(argv, cwd=dest, stdin=f, capture_output=True)
    check(f"{label}: exit 0", p.returncode == 0, p.stderr[-300:])
    check(f"{label}: no checksum error", b"checksum error" not in p.stderr, p.stderr[-300:])
    got = snapshot(dest, names)
    check(f"{label}: tree as the source", got == want, [n for n in names if got[n] != want[n]])


def trov_names(arch):
    return [line.split(" -> ")[0] for line in run(["-t", f"f={arch}"], env=ENV).out.splitlines()]


def gnu_names(arch):
    with open(arch, "rb") as f:
        p = subprocess.run(["cpio", "-it"], stdin=f, capture_output=True)
    return p.stdout.decode().split()


# Every variant, written by either program, appended to by each command:
# the old bytes stay, the new members follow in the archive's own header,
# and both peers read the whole archive.
for variant in ("bin", "odc", "asc", "crc"):
    for writer in ("trov", "cpio"):
        if writer == "cpio" and not PEERS:
            continue
        for appender in ("trov -r", "trov -u", "tcpio"):
            label = f"{variant} by {writer}, {appender}"
            base = os.path.join(tmp, f"{variant}-{writer}-{appender.replace(' ', '')}")
            src = make_src(base)
            arch = os.path.join(base, "a.cpio")
            if not create(writer, variant, arch, src, OLD):
                check(f"{label}: created", False)
                continue
            before = read(arch)
            at = old_trailer_at(before, variant)
            change(src)
            # -u must leave the unchanged old file out and take the newer one.
            names = NEW + (OLD if appender == "trov -u" else [CHANGED])
            r = append(appender, arch, src, names)
            expect(f"{label}: appended", r, rc=0)
            after = read(arch)
            check(f"{label}: bytes before the old trailer kept", after[:at] == before[:at])
            head = after[at:at + 6]
            if variant == "bin":
                check(f"{label}: new member in the old byte order", head[:2] == before[:2], head)
            else:
                check(f"{label}: new member in the old variant", head == MAGIC[variant], head)
            listed = trov_names(arch)
            added = NEW + [CHANGED] if appender == "trov -u" else names
            check(f"{label}: trov lists old then new", listed == OLD + added, listed)
            if not PEERS:
                continue
            check(f"{label}: GNU cpio lists old then new", gnu_names(arch) == OLD + added, gnu_names(arch))
            want = snapshot(src, OLD + NEW)
            peer_extract(f"{label}: cpio -idm", ["cpio", "-idmu", "--quiet"], arch, OLD + NEW, want)
            peer_extract(f"{label}: bsdtar -x", ["bsdtar", "-xf", "-"], arch, OLD + NEW, want)
            if variant == "crc":
                with open(arch, "rb") as f:
                    p = subprocess.run(["cpio", "-i", "--only-verify-crc"], stdin=f, capture_output=True)
                check(f"{label}: crc sums verify", p.returncode == 0 and b"checksum error" not in p.stderr,
                      p.stderr[-300:])

# -u twice: the newest copy counts, and an unchanged file is not taken again.
base = os.path.join(tmp, "twice")
src = make_src(base)
arch = os.path.join(base, "a.cpio")
create("trov", "crc", arch, src, OLD)
change(src)
expect("-u after a change", append("trov -u", arch, src, OLD), rc=0)
size = len(read(arch))
expect("-u again", append("trov -u", arch, src, OLD), rc=0)
listed = trov_names(arch)
check("-u again adds nothing", listed == OLD + [CHANGED], listed)
check("-u again leaves the size", len(read(arch)) == size)

# Trailers on record boundaries: the header straddling two records of a
# long archive, starting a record, and after data passed by seeking.
src = make_src(os.path.join(tmp, "edges"))
RECORD = 10240
EDGES = [
    ("trailer header across records", RECORD - 40),
    ("trailer header starts a record", RECORD),
    ("trailer after data passed by seeking", 7 * RECORD + 300),
]
for label, trailer_at in EDGES:
    first = odc(b"big", b"")
    body = odc(b"big", b"B" * (trailer_at - len(first)))
    blob = archive(body, odc(TRAILER))
    arch = os.path.join(tmp, label.replace(" ", "_") + ".cpio")
    with open(arch, "wb") as f:
        f.write(blob)
    r = run(["-r", f"f={arch}", f"C={src}", "a"], env=ENV)
    expect(f"{label}: appended", r, rc=0)
    after = read(arch)
    check(f"{label}: old bytes kept", after[:trailer_at] == blob[:trailer_at])
    check(f"{label}: new member at the old trailer", after[trailer_at:trailer_at + 6] == b"070707",
          after[trailer_at:trailer_at + 6])
    listed = trov_names(arch)
    check(f"{label}: lists old and new", listed == ["big", "a"], listed)

# Linked files of a later session: readers link the members of one device
# and inode number across the whole archive, so the new groups must not
# take the numbers of the old ones.
if PEERS:
    for variant in ("bin", "odc", "asc", "crc"):
        for appender in ("trov -r", "trov -u", "tcpio"):
            label = f"{variant}, links appended by {appender}"
            base = os.path.join(tmp, f"links-{variant}-{appender.replace(' ', '')}")
            os.makedirs(base)
            for first, second, body in (("h1", "h2", b"old group\n"), ("k1", "k2", b"new group\n")):
                put(os.path.join(base, first), body, 1600000000)
                os.link(os.path.join(base, first), os.path.join(base, second))
            arch = os.path.join(base, "a.cpio")
            create("trov", variant, arch, base, ["h1", "h2"])
            expect(f"{label}: appended", append(appender, arch, base, ["k1", "k2"]), rc=0)
            names = ["h1", "h2", "k1", "k2"]
            want = snapshot(base, names)
            for who, argv in (("cpio -idm", ["cpio", "-idm", "--quiet"]), ("bsdtar -x", ["bsdtar", "-xf", "-"]),
                              ("trov -x", [TROV, "-x", "f=-"])):
                dest = os.path.join(base, who.split()[0])
                os.makedirs(dest)
                with open(arch, "rb") as f:
                    subprocess.run(argv, cwd=dest, stdin=f, capture_output=True)
                got = snapshot(dest, names)
                check(f"{label}: {who} keeps each group's data", got == want, [n for n in names if got[n] != want[n]])
                inodes = {n: os.stat(os.path.join(dest, n)).st_ino for n in names if got[n]}
                check(f"{label}: {who} links within the groups only",
                      len(inodes) == 4 and inodes["h1"] == inodes["h2"] != inodes["k1"] == inodes["k2"], inodes)

# An archive of the trailer alone (as GNU cpio writes for no names).
if PEERS:
    arch = os.path.join(tmp, "empty.cpio")
    subprocess.run(["cpio", "-o", "-H", "crc", "-O", arch], input=b"", capture_output=True)
    expect("trailer only: appended", run(["-r", f"f={arch}", f"C={src}", "a"], env=ENV), rc=0)
    check("trailer only: new member first", read(arch)[:6] == b"070702")
    check("trailer only: GNU cpio lists it", gnu_names(arch) == ["a"], gnu_names(arch))

# Refused, the archive unchanged: no trailer (cut at a member's end, in
# its data, in the trailer's name), and H= of another kind of header.
good = archive(asc(b"a", b"AAAA"), asc(b"b", b"B" * 700), asc(TRAILER))
no_trailer = archive(asc(b"a", b"AAAA"), asc(b"b", b"B" * 700))
cut_in_name = asc(b"a", b"AAAA") + asc(TRAILER)[:115]
REFUSED = [
    ("no trailer", no_trailer, [], "Cannot update '{arch}': the cpio archive has no trailer.\n"),
    ("cut inside data", good[:400], [], None),
    ("cut inside the trailer's name", cut_in_name, [], None),
    ("H=ustar on asc", good, ["H=ustar"], "Cannot append ustar members to a asc archive.\n"),
    ("H=crc on asc", good, ["H=crc"], "Cannot append crc members to a asc archive.\n"),
]
for label, blob, opts, message in REFUSED:
    arch = os.path.join(tmp, label.replace(" ", "_").replace("=", "") + ".cpio")
    with open(arch, "wb") as f:
        f.write(blob)
    r = run(["-r", f"f={arch}", f"C={src}"] + opts + ["a"], env=ENV)
    check(f"{label}: refused", r.rc != 0, r)
    if message:
        expect(f"{label}: message", r, err_has=message.format(arch=arch))
    check(f"{label}: archive unchanged", read(arch) == blob)

# A cpio H= on a tar archive is refused as well; tar variants mix freely.
tar_arch = os.path.join(tmp, "t.tar")
run(["-c", f"f={tar_arch}", "H=ustar", f"C={src}", "a"], env=ENV)
tar_blob = read(tar_arch)
r = run(["-r", f"f={tar_arch}", "H=odc", f"C={src}", "a"], env=ENV)
expect("H=odc on a tar archive", r, err_has="Cannot append odc members to a ustar archive.\n")
check("H=odc on a tar archive: refused, unchanged", r.rc != 0 and read(tar_arch) == tar_blob)
expect("H=pax on a ustar archive", run(["-r", f"f={tar_arch}", "H=pax", f"C={src}", "a"], env=ENV), rc=0)

# H=odc names the header of a cpio archive ("070707"): accepted there.
arch = os.path.join(tmp, "same.cpio")
with open(arch, "wb") as f:
    f.write(archive(odc(b"x", b"X"), odc(TRAILER)))
expect("H=odc on a cpio archive", run(["-r", f"f={arch}", "H=odc", f"C={src}", "a"], env=ENV), rc=0)
check("H=odc on a cpio archive: both listed", trov_names(arch) == ["x", "a"])

finish()
