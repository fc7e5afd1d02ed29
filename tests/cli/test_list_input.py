"""Listing damaged, odd and foreign input: format detection, the messages of
the header reader and the data loop, and the exit status of each case."""
import gzip
import os
import subprocess
import threading
from trovtest import run, expect, check, finish, tempdir, have
from tarbytes import BLOCK, ZERO, header, data, archive, seal, octal, swap_pairs, checksum
from cpiobytes import TRAILER, odc, archive as cpio_archive

tmp = tempdir()


def put(name, content):
    p = os.path.join(tmp, name)
    with open(p, "wb") as f:
        f.write(content)
    return p


def trov(*args, stdin=b""):
    return run(list(args), argv0="trov", stdin=stdin, env={"TZ": "UTC"})


def stats(total, record=10240):
    full, part = divmod(total, record)
    if total < record:
        full, part = (0, total) if total < 512 else (1, 0)
    return (f"trov: {full} blocks + {part} bytes (total of {total} bytes = "
            f"{total // 1024}.{(total % 1024) * 1024 // 10485:02d}k).\n")


two = archive(header(b"a", size=5) + data(b"hello"), header(b"b"))

# Input that ends inside the first block: the end of the archive, and a read
# problem, so the run does not end as a success.
short = put("short", two[:100])
READ_PROBLEM = ("trov: The following problems occurred during archive processing:\n"
                "trov: Cannot: stat 0, open 0, read/write 1. Size changed 0.\n"
                "trov: Missing links 0, Name too long 0, File too big 0, Not dumped 0.\n"
                "trov: Processed all possible files, despite earlier errors.\n")
for label, args, stdin, shown in [
    ("100-byte archive", ["-t", f"f={short}"], b"", short),
    ("100-byte archive on standard input", ["-t"], two[:100], "-"),
    ("100-byte archive extracted", ["-x", f"f={short}", f"C={tmp}"], b"", short),
]:
    expect(label, trov(*args, stdin=stdin), rc=254, out="",
           err=f"trov: Error reading '{shown}' size (100) too small.\n"
               "trov: Hard EOF on input, first EOF block is missing at -1.\n" + stats(100) + READ_PROBLEM)
empty = put("empty", b"")
expect("empty file", trov("-t", f"f={empty}"), rc=0, out="",
       err="trov: Hard EOF on input, first EOF block is missing at -1.\n" + stats(0))
expect("empty standard input", trov("-t"), rc=0, out="",
       err="trov: Hard EOF on input, first EOF block is missing at -1.\n" + stats(0))


def through_pipe(content):
    """A named pipe that a thread fills with content and closes: a short
    first read there is a record size, not the end of the input."""
    path = os.path.join(tmp, "pipe")
    if not os.path.exists(path):
        os.mkfifo(path)

    def feed():
        with open(path, "wb") as f:
            f.write(content)
    threading.Thread(target=feed, daemon=True).start()
    return path


# Through the FIFO the tape side fails and the file side ends with the
# statistics; listing without the FIFO says the same.
for how in (["-n"], ["-t"], ["-t", "-no-fifo"]):
    expect(f"first read not a multiple of 512 {how}", trov(*how, f"f={through_pipe(two[:700])}"), rc=255,
           out="", err="trov: Invalid blocksize 700 bytes.\n" + stats(0))
# From a plain file or standard input the short read is the end of the data:
# the first member is listed and the cut in the second reported.
odd = put("odd", two[:700])
CUT_AT_188 = ("trov: Tar file too small (amount: 188 bytes).\ntrov: Unexpected EOF on input.\n"
              "trov: Cannot recover from error - exiting.\ntrov: 0 blocks + 700 bytes (total of 700 bytes = 0.68k).\n")
for label, args, stdin in [("file", ["-t", f"f={odd}"], b""), ("file, FIFO", ["-t", "-fifo", f"f={odd}"], b""),
                           ("standard input", ["-t"], two[:700])]:
    expect(f"archive ending off a 512-byte boundary: {label}", trov(*args, stdin=stdin), rc=255, out="a\n",
           err=CUT_AT_188)

# cpio writers need not pad the archive to 512 bytes: the whole of it is read.
unpadded = cpio_archive(odc(b"first", b"1" * 600), odc(b"second", b"22", ino=2), odc(b"third", b"333", ino=3),
                        odc(TRAILER), record=1)
check("unpadded cpio fixture is off a block boundary", len(unpadded) % 512 != 0, len(unpadded))
plain_cpio = put("unpadded.cpio", unpadded)
gz_cpio = put("unpadded.cpio.gz", gzip.compress(unpadded))
for label, args, stdin in [("file", ["-t", f"f={plain_cpio}"], b""),
                           ("file, FIFO", ["-t", "-fifo", f"f={plain_cpio}"], b""),
                           ("standard input", ["-t"], unpadded),
                           ("gzip file", ["-t", f"f={gz_cpio}"], b""),
                           ("gzip -z", ["-t", "-z", f"f={gz_cpio}"], b""),
                           # The trailer comes in a last piece shorter than a block.
                           ("512-byte records, standard input", ["-t", "b=1"], unpadded),
                           ("512-byte records, file, FIFO", ["-t", "-fifo", "b=1", f"f={plain_cpio}"], b""),
                           ("512-byte records, file", ["-t", "-no-fifo", "b=1", f"f={plain_cpio}"], b"")]:
    r = trov(*args, stdin=stdin)
    expect(f"unpadded cpio archive: {label}", r, rc=0, out="first\nsecond\nthird\n")
    check(f"unpadded cpio archive: {label}: no complaint", "Invalid blocksize" not in r.err, r.err)

# A whole cpio archive in less than a block is no short read; without its
# trailer it still is.
small = cpio_archive(odc(b"only", b"tiny"), odc(TRAILER), record=1)
plain_small = put("small.cpio", small)
cut_small = put("cut-small.cpio", small[:-30])
for label, args, stdin in [("file", ["-t", f"f={plain_small}"], b""),
                           ("file, FIFO", ["-t", "-fifo", f"f={plain_small}"], b""),
                           ("standard input", ["-t"], small)]:
    expect(f"cpio archive smaller than a block: {label}", trov(*args, stdin=stdin), rc=0, out="only\n",
           err=stats(len(small)))
r = trov("-t", "b=1", stdin=unpadded[:-40])
# The trailer's header is cut: the archive ends as one cut inside a member.
expect("unpadded cpio archive, trailer cut off the last piece", r, rc=255, out="first\nsecond\nthird\n",
       err_has=[f"trov: Error reading '-' size ({len(unpadded) - 40 - 512}) too small.\n",
                "trov: Unexpected EOF on input.\ntrov: Cannot recover from error - exiting.\n"])
expect("cpio archive smaller than a block, trailer cut", trov("-t", f"f={cut_small}"), rc=254, out="",
       err=f"trov: Error reading '{cut_small}' size ({len(small) - 30}) too small.\n"
           "trov: Hard EOF on input, first EOF block is missing at -1.\n" + stats(len(small) - 30) + READ_PROBLEM)

# Two zero blocks: an empty archive of unknown tar type, no complaint.
zeros = put("zeros", archive())
expect("empty archive", trov("-t", f"f={zeros}"), rc=0, out="", err=stats(10240))
expect("empty archive type", trov("-print-artype", f"f={zeros}"), rc=0, out=f"{zeros}: unknown tar archive.\n", err="")

# Garbage is refused unless -i, which then resynchronises block by block.
noise = bytes((i * 37 + i // 7) % 251 + 3 for i in range(10240))
garbage = put("garbage", noise)
expect("garbage", trov("-t", f"f={garbage}"), rc=255, out="",
       err="trov: Unknown archive type (neither tar, nor bar/cpio).\n")
r = trov("-t", "-i", f"f={garbage}")
check("garbage with -i: a checksum error per block", r.rc == 0 and r.out == "" and
      r.err.count("trov: Checksum error at: ") == 20 and
      r.err.endswith("trov: Hard EOF on input, first EOF block is missing at 19.\n" + stats(10240)), repr(r))

# Checksums: a bad one ends the run with -1, -i skips the block.
good_b = header(b"b")
bad_b = seal(good_b, chksum=b"0000001 ")
three = archive(header(b"a", size=5) + data(b"hello"), bad_b, header(b"c"))
badsum = put("badsum", three)
expect("bad checksum", trov("-t", f"f={badsum}"), rc=255, out="a\n",
       err=f"trov: Checksum error at: 2: 01 should be 0{checksum(good_b):o}.\n" + stats(10240))
r = trov("-t", "-i", f"f={badsum}")
expect("bad checksum with -i", r, rc=0, out="a\nc\n",
       err_has=[f"trov: Checksum error at: 2: 01 should be 0{checksum(good_b):o}.\n",
                "trov: EOF Block at: 4 ignored.\n", "trov: Hard EOF on input, first EOF block is missing at 19.\n"])
check("-i ignores every later end block", r.err.count("EOF Block at:") == 16, r.err)

# A header summed with signed bytes switches the signedness, and back.
signed = archive(header(b"\xe9t\xe9", signed=True), header(b"plain\xff"))
r = trov("-t", f"f={put('signed', signed)}")
expect("signed checksums", r, rc=0, out="\ufffdt\ufffd\nplain\ufffd\n",
       err="trov: WARNING: archive uses signed checksums.\ntrov: WARNING: archive uses unsigned checksums.\n"
           + stats(10240))

# Byte-swapped archives are recognised and read after the exchange.
swapped = put("swapped", swap_pairs(two))
expect("swapped archive", trov("-t", f"f={swapped}"), rc=0, out="a\nb\n", err=stats(10240))
expect("swapped archive type", trov("-print-artype", f"f={swapped}"), rc=0,
       out=f"{swapped}: swapped ustar archive.\n")
expect("H= with swap forces the exchange", trov("-t", "H=Sustar", f"f={swapped}"), rc=0, out="a\nb\n")

# Truncation inside member data ends the run; at a header it ends the archive.
cut = archive(header(b"a", size=5000) + data(b"x" * 5000), record=0)[:3 * BLOCK]
truncated = put("truncated", cut)
too_small = ("trov: Tar file too small (amount: 0 bytes).\ntrov: Unexpected EOF on input.\n"
             "trov: Cannot recover from error - exiting.\n")
for label, r in [("file", trov("-t", f"f={truncated}")), ("pipe", trov("-t", stdin=cut))]:
    expect(f"truncated in data ({label})", r, rc=255, out="a\n",
           err="trov: Blocksize = 3 records.\n" + too_small + stats(1536, 1536))
at_header = put("at-header", two[:2 * BLOCK])
expect("truncated at a header", trov("-t", f"f={at_header}"), rc=0, out="a\n",
       err="trov: Blocksize = 2 records.\ntrov: Hard EOF on input, first EOF block is missing at 1.\n"
           + stats(1024, 1024))
one_end = put("one-end", archive(header(b"a"), end=1, record=0))
expect("second end block missing", trov("-t", f"f={one_end}"), rc=0, out="a\n",
       err="trov: Blocksize = 2 records.\ntrov: Incorrect EOF, second EOF block is missing at 1.\n"
           + stats(1024, 1024))
partial = put("partial", archive(header(b"a"), ZERO, header(b"b")))
expect("single end block", trov("-t", f"f={partial}"), rc=0, out="a\nb\n",
       err="trov: WARNING: Partial (single block) EOF detected at 2.\n" + stats(10240))
expect("single end block -nowarn", trov("-t", "-nowarn", f"f={partial}"), rc=0, out="a\nb\n", err=stats(10240))

# Sizes beyond the end: seeking (file) and reading (pipe) both stop at the end.
huge = archive(header(b"big", size=1 << 30) + data(b"x" * 100), record=0)
huge_file = put("huge", huge)
for label, r in [("file", trov("-t", f"f={huge_file}")), ("pipe", trov("-t", stdin=huge))]:
    expect(f"size beyond the end ({label})", r, rc=255, out="big\n",
           err="trov: Blocksize = 4 records.\n" + too_small + stats(2048, 2048))

# The largest size a base-256 field gives: skipped or extracted, the data
# ends with the archive, and the member line counts its blocks right.
largest = header(b"big", fields={124: b"\x80" + bytes(3) + (2**63 - 1).to_bytes(8, "big")})
largest_file = put("largest", archive(largest + data(b"x" * 100), record=0))
largest_out = os.path.join(tmp, "largest-out")
os.mkdir(largest_out)
for label, args, out in [
    ("list", ["-tv", "-numeric"], "9223372036854775807 -rw-r--r--  1000/1000 Sep 13 12:26 2020 big\n"),
    ("extract", ["-x", "-v", f"C={largest_out}"], "x big 9223372036854775807 bytes, 18014398509481984 tape blocks\n"),
]:
    expect(f"largest size ({label})", trov(*args, f"f={largest_file}"), rc=255, out=out,
           err="trov: Blocksize = 4 records.\n" + too_small + stats(2048, 2048))

# Numbers full of 0xFF: ids out of range, a negative time, an impossible size.
ff8, ff12 = b"\xff" * 8, b"\xff" * 12
ffh = header(b"ff", fields={100: ff8, 108: ff8, 116: ff8, 124: ff12, 136: ff12})
r = trov("-tv", "-numeric", f"f={put('ff', archive(ffh))}")
expect("0xFF numbers", r, rc=255, out="      0 -rwxrwxrwt  65534/65534 Dec 31 23:59 1969 ff\n",
       err="trov: WARNING: Archive violates POSIX 1003.1 (too many bits in mode field).\n"
           "trov: WARNING: uid '9223372036854775807' in header exceeds local range at 0.\n"
           "trov: WARNING: gid '9223372036854775807' in header exceeds local range at 0.\n"
           "trov: WARNING: size '18446744073709551615' in header exceeds local range at 0.\n"
           + too_small + stats(10240))

# Base-256 ids and times as other archivers write them, read as numbers.
b256 = header(b"wide", fields={108: b"\x80" + (3000000).to_bytes(7, "big"),
                               116: b"\x80" + (70000).to_bytes(7, "big"),
                               136: b"\xff" * 4 + (-86400 * 400).to_bytes(8, "big", signed=True)})
far = header(b"far", mtime=0o77777777777)
r = trov("-tv", "-numeric", f"f={put('b256', archive(b256, far))}")
expect("base-256 ids and negative time", r, rc=0,
       out="      0 -rw-r--r--  3000000/70000 Nov 27 00:00 1968 wide\n"
           "      0 -rw-r--r--  1000/1000 Mar 16 12:56 2242 far\n")

# Magic checks: GNU headers are taken despite a wrong magic, others are not.
gnu_first = header(b"g1", magic=b"ustar  \0")
expect("wrong magic in gnutar", trov("-t", f"f={put('gnumagic', archive(gnu_first, header(b'g2', magic=b'other')))}"),
       rc=0, out="g1\ng2\n", err="trov: Wrong magic at: 1: 'other'.\n" + stats(10240))
expect("wrong magic in ustar", trov("-t", f"f={put('ustarmagic', archive(header(b'u1'), header(b'u2', magic=b'other')))}"),
       rc=255, out="u1\n", err="trov: Wrong magic at: 1: 'other'.\n" + stats(10240))

# Header oddities that only warn.
odd_flag = archive(header(b"z", typeflag=b"Z"))
expect("unknown typeflag", trov("-t", f"f={put('zflag', odd_flag)}"), rc=0, out="z\n",
       err="trov: WARNING: Archive contains unknown typeflag 'Z' (0x5A) at 0.\n" + stats(10240))
nul_mode = {100: b"\0"}
v7_nul = archive(header(b"m1", magic=None, fields=nul_mode), header(b"m2", magic=None, fields=nul_mode),
                 header(b"n" * 100, magic=None, fields=nul_mode))
expect("mode starting with NUL, once each", trov("-t", f"f={put('nulmode', v7_nul)}"), rc=0,
       out="m1\nm2\n" + "n" * 100 + "\n",
       err="trov: WARNING: Archive violates POSIX 1003.1 (mode field starts with null byte).\n"
           "trov: WARNING: Archive violates POSIX 1003.1 (100 char filename is null terminated).\n" + stats(10240))

# An old-tar directory carries no data, whatever its size field says.
v7_dir = archive(header(b"dir/", size=100, typeflag=b"\0", magic=None), header(b"dir/f", magic=None))
expect("v7 directory without data", trov("-tv", "-numeric", f"f={put('v7dir', v7_dir)}"), rc=0,
       out="    100 drw-r--r--  1000/1000 Sep 13 12:26 2020 dir/\n"
           "      0 -rw-r--r--  1000/1000 Sep 13 12:26 2020 dir/f\n")

# A bar volume is recognised and refused.
bar = bytearray(BLOCK)
bar[65] = ord("V")
bar[48:56] = b" " * 8
bar[48:56] = octal(sum(bar), 7) + b" "
bar_file = put("bar", bytes(bar) + ZERO * 19)
expect("bar archive", trov("-t", f"f={bar_file}"), rc=255, out="", err="trov: Can't handle bar archives (yet).\n")
expect("bar archive type", trov("-print-artype", f"f={bar_file}"), rc=0, out=f"{bar_file}: bar archive.\n")

# -print-artype for each tar type of a first header built here.
times = {476: octal(1600000001, 12), 488: octal(1600000002, 12)}
type_cases = [
    ("v7", header(b"f", magic=None), "unknown tar"),
    ("bsd", header(b"f", magic=None, fields={100: b"000644 \0"}), "tar"),
    ("buggy gnu", header(b"f", typeflag=b"V", magic=None), "gnutar"),
    ("gnutar", header(b"f", magic=b"ustar  \0"), "gnutar"),
    ("ustar", header(b"f"), "ustar"),
    ("pax", header(b"f", typeflag=b"x"), "pax"),
    ("suntar", header(b"f", typeflag=b"X"), "suntar"),
    ("xustar", header(b"f", fields=times), "xustar"),
    ("exustar", header(b"f", typeflag=b"g", fields=times), "exustar"),
    ("xtrov", header(b"f", fields={**times, 508: b"tar\0"}), "xtrov"),
    ("old trov", header(b"f", magic=None, fields={257: b"1", 508: b"tar\0"}), "trov"),
]
for label, block, name in type_cases:
    p = put("type-" + label.replace(" ", "-"), archive(block))
    expect(f"type of {label}", trov("-print-artype", f"f={p}"), rc=0, out=f"{p}: {name} archive.\n", err="")

cpio_cases = [(b"070701", "asc"), (b"070702", "crc"), (b"070707", "cpio"), (b"\x71\xc1", "nbin"),
              (b"\x71\xc2", "crcbin"), (b"\xc7\x71", "bin"), (b"\x71\xc7", "bin")]
for magic, name in cpio_cases:
    p = put("cpio-" + name + magic.hex(), (magic + b"\0" * 26).ljust(10240, b"\0"))
    expect(f"type of cpio {magic!r}", trov("-print-artype", f"f={p}"), rc=0, out=f"{p}: {name} archive.\n", err="")
if have("cpio"):
    tree = os.path.join(tmp, "cpio-tree")
    os.mkdir(tree)
    put("cpio-tree/x", b"cpio data\n")
    for fmt, name in [("odc", "cpio"), ("newc", "asc"), ("crc", "crc"), ("bin", "bin")]:
        p = os.path.join(tmp, f"peer.{fmt}")
        subprocess.run(f"cd {tree} && echo x | cpio -o -H {fmt} > {p} 2>/dev/null", shell=True, check=True)
        expect(f"type of cpio -H {fmt}", trov("-print-artype", f"f={p}"), rc=0, out=f"{p}: {name} archive.\n")
        expect(f"listing cpio -H {fmt}", trov("-t", f"f={p}"), rc=0, out="x\n")

# Compressed archive files are named and read through the program that
# undoes them; standard input cannot be looked at twice, so there the
# option to use is named instead.
for prog, name, option in [("gzip", "gzip", "-z"), ("bzip2", "bzip2", "-bz"), ("compress", "lzw", "-z"),
                           ("xz", "xz", "compress-program=xz"), ("zstd", "zstd", "compress-program=zstd")]:
    if not have(prog):
        check(f"{prog} installed", False, "install it (.ci/run does)")
        continue
    packed = subprocess.run([prog, "-c"], input=two, capture_output=True, check=True).stdout
    p = put("packed." + name, packed)
    trying = f"trov: WARNING: Archive is '{name}' compressed, trying to use the {option} option.\n"
    expect(f"{name} archive file", trov("-t", f"f={p}"), rc=0, out="a\nb\n", err=trying + stats(10240))
    expect(f"{name} archive file, -silent", trov("-t", "-silent", f"f={p}"), rc=0, out="a\nb\n",
           err=stats(10240))
    msg = f"trov: Archive is '{name}' compressed, try to use the {option} option.\n"
    expect(f"{name} on standard input", trov("-t", stdin=packed), rc=255, out="", err_has=msg)
    expect(f"{name} archive type", trov("-print-artype", f"f={p}"), rc=0,
           out=f"{p}: {name} compressed ustar archive.\n", err="")

# H= differing from the archive: read as the given type (ustar: no times
# beyond the modification time, and the prefix ends at byte 475).
xu = header(b"name", fields={345: b"pre", **times})
xu_file = put("xustar", archive(xu))
expect("xustar read as itself", trov("-tv", "-a", "-numeric", f"f={xu_file}"), rc=0,
       out="      0 -rw-r--r--  1000/1000 Sep 13 12:26 2020 pre/name\n")
r = trov("-tv", "-a", "-numeric", "H=ustar", f"f={xu_file}")
expect("xustar read as ustar", r, rc=0, out="      0 -rw-r--r--  1000/1000 Sep 13 12:26 2020 pre/name\n",
       err="trov: Found: xustar archive.\ntrov: WARNING: extracting as ustar archive.\n" + stats(10240))

finish()
