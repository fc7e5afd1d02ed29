"""The listing lines of -t and -tv with every listing option, on members
built byte by byte so each field is known."""
import os
import time
from trovtest import run, expect, check, finish, tempdir
from tarbytes import BLOCK, ZERO, header, data, archive, octal

tmp = tempdir()


def put(name, content):
    p = os.path.join(tmp, name)
    with open(p, "wb") as f:
        f.write(content)
    return p


def trov(*args):
    return run(list(args), argv0="trov", env={"TZ": "UTC"})


def lines(*args, archive_path):
    r = trov(*args, f"f={archive_path}")
    check(f"{args} succeeds", r.rc == 0, repr(r))
    return r.out


GNU = b"ustar  \0"
T = 1600000000  # Sun Sep 13 12:26:40 2020 UTC
members = put("members", archive(
    header(b"file", size=1234, uname=b"user", gname=b"group") + data(b"y" * 1234),
    header(b"short", uid=5, gid=7, uname=b"", gname=b""),
    header(b"dir/", typeflag=b"5", mode=0o755),
    header(b"link", typeflag=b"2", mode=0o777, linkname=b"file"),
    header(b"hard", typeflag=b"1", linkname=b"file"),
    header(b"chr", typeflag=b"3", mode=0o600, fields={329: octal(8, 8), 337: octal(1, 8)}),
    header(b"fifo", typeflag=b"6"),
    header(b"contig", typeflag=b"7", size=3) + data(b"abc"),
))

expect("names", trov("-t", f"f={members}"), rc=0,
       out="file\nshort\ndir/\nlink -> file\nhard link to file\nchr\nfifo\ncontig\n")
expect("-tpath drops the link suffixes", trov("-t", "-tpath", f"f={members}"), rc=0,
       out="file\nshort\ndir/\nlink\nhard\nchr\nfifo\ncontig\n")
expect("verbose lines", trov("-tv", f"f={members}"), rc=0, out=(
    "   1234 -rw-r--r--  user/group Sep 13 12:26 2020 file\n"
    "      0 -rw-r--r--    5/7   Sep 13 12:26 2020 short\n"
    "      0 drwxr-xr-x  user/group Sep 13 12:26 2020 dir/\n"
    "      0 lrwxrwxrwx  user/group Sep 13 12:26 2020 link -> file\n"
    "      0 Hrw-r--r--  user/group Sep 13 12:26 2020 hard link to file\n"
    "  8   1 crw-------  user/group Sep 13 12:26 2020 chr\n"
    "  0   0 prw-r--r--  user/group Sep 13 12:26 2020 fifo\n"
    "      3 Crw-r--r--  user/group Sep 13 12:26 2020 contig\n"))
out = lines("-tv", "-numeric", archive_path=members)
check("-numeric shows ids", out.splitlines()[0] == "   1234 -rw-r--r--  1000/1000 Sep 13 12:26 2020 file", out)
expect("-pax-ls", trov("-tv", "-pax-ls", f"f={members}"), rc=0, out=(
    "-rw-r--r--   0 user     group       1234 Sep 13  2020 file\n"
    "-rw-r--r--   0 5        7              0 Sep 13  2020 short\n"
    "drwxr-xr-x   0 user     group          0 Sep 13  2020 dir/\n"
    "lrwxrwxrwx   0 user     group          0 Sep 13  2020 link -> file\n"
    "Hrw-r--r--   2 user     group          0 Sep 13  2020 hard == file\n"
    "crw-------   0 user     group      8   1 Sep 13  2020 chr\n"
    "prw-r--r--   0 user     group      0   0 Sep 13  2020 fifo\n"
    "Crw-r--r--   0 user     group          3 Sep 13  2020 contig\n"))
expect("-block-number", trov("-t", "-block-number", f"f={members}"), rc=0, out=(
    "block         0: file\nblock         4: short\nblock         5: dir/\nblock         6: link -> file\n"
    "block         7: hard link to file\nblock         8: chr\nblock         9: fifo\nblock        10: contig\n"))

# Recent and future dates in the pax-style line.
now = int(time.time())
dates = put("dates", archive(header(b"recent", mtime=now - 86400), header(b"future", mtime=now + 86400 * 3)))
out = lines("-tv", "-pax-ls", archive_path=dates).splitlines()
recent = time.strftime("%b %e %H:%M", time.gmtime(now - 86400))
future = time.strftime("%b %e  %Y", time.gmtime(now + 86400 * 3))
check("pax-ls recent shows the time", out[0].endswith(f" {recent} recent"), out)
check("pax-ls future shows the year", out[1].endswith(f" {future} future"), out)

# Mode strings: set-id and sticky bits with and without execute permission.
modes = [(0o4755, "-rwsr-xr-x"), (0o4644, "-rwSr--r--"), (0o2644, "-rw-r-lr--"), (0o2755, "-rwxr-sr-x"),
         (0o1777, "-rwxrwxrwt"), (0o1776, "-rwxrwxrwT"), (0o7000, "---S--l--T")]
mode_archive = put("modes", archive(*[header(b"m%o" % m, mode=m) for m, _ in modes],
                                    header(b"sgid-dir", typeflag=b"5", mode=0o2705)))
out = lines("-tv", archive_path=mode_archive).splitlines()
for (mode, text), line in zip(modes, out):
    check(f"mode {mode:o}", line[8:18] == text and line[18] == " ", line)
check("set-group-id directory without group execute", out[-1][8:18] == "drwx--Sr-x", out[-1])

# Times: -a and -ctime pick the access and change times (GNU layout).
gnu_times = put("gnutimes", archive(
    header(b"t", magic=GNU, fields={345: octal(T + 86400, 12), 357: octal(T + 2 * 86400, 12)}),
    header(b"nul", magic=GNU)))
expect("modification time", trov("-tv", "-numeric", f"f={gnu_times}"), rc=0,
       out="      0 -rw-r--r--  1000/1000 Sep 13 12:26 2020 t\n      0 -rw-r--r--  1000/1000 Sep 13 12:26 2020 nul\n")
expect("-a: access time, empty field is the modification time", trov("-tv", "-a", "-numeric", f"f={gnu_times}"),
       rc=0, out="      0 -rw-r--r--  1000/1000 Sep 14 12:26 2020 t\n      0 -rw-r--r--  1000/1000 Sep 13 12:26 2020 nul\n")
expect("-ctime: change time", trov("-tv", "-ctime", "-numeric", f"f={gnu_times}"), rc=0,
       out="      0 -rw-r--r--  1000/1000 Sep 15 12:26 2020 t\n      0 -rw-r--r--  1000/1000 Sep 13 12:26 2020 nul\n")

# GNU volume header and continuation members have their own suffixes.
gnu_special = put("gnuspecial", archive(
    header(b"Label", typeflag=b"V", magic=GNU),
    header(b"cont", typeflag=b"M", size=10, magic=GNU, fields={369: octal(4096, 12)}) + data(b"z" * 10)))
expect("volume header and continuation", trov("-tv", "-numeric", f"f={gnu_special}"), rc=0, out=(
    "  0   0 Vrw-r--r--  1000/1000 Sep 13 12:26 2020 Label --Volume Header--\n"
    "     10 Mrw-r--r--  1000/1000 Sep 13 12:26 2020 cont --Continued at byte 4096--\n"))

# Meta headers are never listed as members; they name the member after them.
pax_meta = put("pax-meta", archive(
    header(b"PaxHeaders/g", typeflag=b"g", size=18) + data(b"18 comment=global\n"),
    header(b"PaxHeaders/x", typeflag=b"x", size=30) + data(b"30 path=a-very-long-name-here\n"),
    header(b"after-x")))
expect("g and x headers apply to the member", trov("-t", f"f={pax_meta}"), rc=0, out="a-very-long-name-here\n")
gnu_meta = put("gnu-meta", archive(
    header(b"././@LongLink", typeflag=b"K", size=20, magic=GNU) + data(b"long-link-of-twenty"),
    header(b"././@LongLink", typeflag=b"L", size=20, magic=GNU) + data(b"long-name-of-twenty"),
    header(b"after-L", magic=GNU)))
expect("K and L records apply to the member", trov("-t", f"f={gnu_meta}"), rc=0, out="long-name-of-twenty\n")

# -newest and -newest-file report one member, at the end.
newest = put("newest", archive(header(b"old", mtime=T), header(b"newdir/", typeflag=b"5", mtime=T + 9),
                               header(b"new", mtime=T + 5, size=2) + data(b"ab"), header(b"older", mtime=T - 5)))
expect("-newest", trov("-t", "-newest", f"f={newest}"), rc=0, out="newdir/\n")
expect("-newest-file", trov("-tv", "-newest-file", "-numeric", f"f={newest}"), rc=0,
       out="      2 -rw-r--r--  1000/1000 Sep 13 12:26 2020 new\n")
expect("-newest on an empty archive", trov("-t", "-newest", f"f={put('none', archive())}"), rc=0, out="")

# File arguments select a member or what lies beneath it.
tree = put("tree", archive(header(b"d/"), header(b"d/x"), header(b"dx"), header(b"e/f/g"), header(b"e/f")))
expect("selection by argument", trov("-t", f"f={tree}", "d", "e/f/"), rc=0, out="d/\nd/x\ne/f/g\ne/f\n")
listed = os.path.join(tmp, "names.list")
with open(listed, "w") as f:
    f.write("dx\ne/f\n")
expect("selection by list=", trov("-t", f"f={tree}", f"list={listed}"), rc=0, out="dx\ne/f\n")
expect("list= with -not", trov("-t", f"f={tree}", f"list={listed}", "-not"), rc=0, out="d/\nd/x\ne/f/g\n")

# xdebug= dumps each record.
r = trov("-t", "xdebug=1", f"f={members}")
check("xdebug dump", r.rc == 0 and "f_name:      'file'\n" in r.err and "f_size:      1234\n" in r.err
      and "f_xftype:    4 (symlink)\n" in r.err, repr(r))

finish()
