"""The Solaris tar command line and old-style key letters, run through
links named tar, suntar and trov: which archive each line makes, what it
extracts or lists, and the exact usage, help and refusal texts."""
import os
import subprocess
from trovtest import TROV, run, expect, check, finish, tempdir

tmp = tempdir()
links = os.path.join(tmp, "bin")
os.mkdir(links)
for name in ("tar", "suntar", "trov", "tarx"):
    os.symlink(TROV, os.path.join(links, name))


def prog(name):
    return os.path.join(links, name)


work = os.path.join(tmp, "work")
os.makedirs(os.path.join(work, "dir", "sub"))
for name, data in [("dir/a", b"alpha\n"), ("dir/sub/b", b"b" * 700), ("top", b"top\n")]:
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)
# The site's /etc/default/tar must not decide where archives go.
defaults = os.path.join(tmp, "default-tar")
with open(defaults, "w") as f:
    f.write(f"archive3={os.path.join(tmp, 'drive3.tar')} 20 0\n")
ENV = {"TROV_DEFAULTS_FILE": defaults}


def tar(args, name="tar", **kw):
    kw.setdefault("cwd", work)
    return run(args, argv0=prog(name), binary=TROV, env=ENV, **kw)


def members(archive, cwd=work):
    r = run(["-t", f"f={archive}"], argv0="trov", cwd=cwd)
    return [line.split(" -> ")[0] for line in r.out.splitlines()]


def head(path):
    with open(path, "rb") as f:
        return f.read(512)


def fresh(name):
    path = os.path.join(tmp, name)
    if os.path.exists(path):
        os.remove(path)
    return path


def usage(name):
    n = prog(name)
    return (f"Usage:\t{n} cmd [options] file1 ... filen\n\nUse\t{n} --help\nand\t{n} --xhelp\n"
            "to get a list of valid cmds and options.\n"
            "\nFor a more complete user interface use the tar type command interface.\n"
            f"See 'man trov'. The {n} command is more or less limited to the\n"
            "Solaris tar command line interface.\n")


ALL = ["dir/", "dir/sub/", "dir/sub/b", "dir/a"]

# Key letters, under each name that rewrites them: (program, arguments,
# members of the archive made). Value letters take the following arguments
# in order, whatever their place among the letters.
for name, args, want in [
        ("trov", ["cvf", "@"], ALL),
        ("trov", ["fcv", "@"], ALL),
        ("trov", ["cf", "@", "dir/a", "top"], ["dir/a", "top"]),
        ("tar", ["cvf", "@"], ALL),
        ("tar", ["-cvf", "@"], ALL),
        ("suntar", ["cf", "@"], ALL),
        ("tarx", ["cf", "@"], ALL)]:
    arc = fresh("k.tar")
    args = [arc if a == "@" else a for a in args]
    if args[-1] == "@" or len(args) == 2:
        args.append("dir")
    r = tar(args, name=name)
    expect(f"{name} {args[0]}", r, rc=0)
    check(f"{name} {args[0]} members", members(arc) == want, f"{members(arc)} {r}")

# b and f pick up "20" and the archive in order: 20 blocks of 512 bytes.
for name in ("trov", "tar"):
    arc = fresh("b.tar")
    expect(f"{name} bf 20", tar(["cbf", "20", arc, "dir/a"], name=name), rc=0)
    check(f"{name} bf 20 record", os.path.getsize(arc) == 20 * 512, os.path.getsize(arc))
arc = fresh("b.tar")
expect("tar b 4k keeps bytes", tar(["cbf", "4k", arc, "dir/a"]), rc=0)
check("tar b 4k record", os.path.getsize(arc) == 4096, os.path.getsize(arc))

# Lines that are not rewritten, and rewriting errors.
expect("own first argument with a dash", tar(["-cvf", "x.tar", "dir"], name="trov"), rc=255,
       err_has="trov: Bad Option: -cvf.\n")
arc = fresh("eq.tar")
expect("argument with = stays", tar([f"f={arc}", "-c", "dir/a"], name="trov"), rc=0)
check("argument with = made the archive", members(arc) == ["dir/a"], members(arc))
expect("name without tar is not rewritten", run(["cvf", "x.tar", "dir"], argv0=os.path.join(links, "g"),
                                               binary=TROV, cwd=work), rc=255,
       err_has="Missing command, must specify -x -c -u -r -t -copy -n or -diff.\n")
# The archive named by a letter is no file argument: nothing to archive.
for name in ("trov", "tar"):
    arc = fresh("empty.tar")
    expect(f"{name} cf with no files", tar(["cf", arc], name=name), rc=255,
           err_has="Too few arguments; will not create an empty archive.\n")
    check(f"{name} cf with no files made nothing", not os.path.exists(arc))
expect("missing value", tar(["cf"], name="trov"), rc=255, err=f"{prog('trov')}: Missing arg for '-f' option.\n")
expect("missing second value", tar(["cfb", "x.tar"], name="tar"), rc=255,
       err=f"{prog('tar')}: Missing arg for '-b' option.\n")
r = tar(["cq", "x"], name="trov")
expect("illegal own key letter", r, rc=255, err_has=f"{prog('trov')}: Illegal option 'q' for compat mode.\n")
check("own usage after it", "\nUse\t" + prog("trov") + " -help\n" in r.err, r.err)
expect("illegal Solaris key letter", tar(["cZf", "x.tar", "dir"]), rc=255,
       err=f"{prog('tar')}: Illegal option 'Z'.\n" + usage("tar"))

# An archive named by key letter: the own interface refuses to overwrite a
# non-empty file, the Solaris one warns and overwrites.
arc = fresh("old.tar")
with open(arc, "wb") as f:
    f.write(b"keep me")
expect("own will not overwrite", tar(["cf", arc, "dir"], name="trov"), rc=255,
       err=f"{prog('trov')}: Will not overwrite non empty plain files in compat mode.\n")
with open(arc, "rb") as f:
    check("refused archive untouched", f.read() == b"keep me")
expect("own f= overwrites", tar(["-c", f"f={arc}", "dir/a"], name="trov"), rc=0)
with open(arc, "wb") as f:
    f.write(b"keep me")
expect("Solaris overwrites with a warning", tar(["cf", arc, "dir/a"]), rc=0,
       err_has=f"{prog('tar')}: WARNING: Overwriting archive file '{arc}'.\n")
check("Solaris overwrote", members(arc) == ["dir/a"], members(arc))

# The Solaris interface writes ustar; list and extract.
arc = fresh("x.tar")
r = tar(["cvf", arc, "dir"])
expect("tar cvf", r, rc=0, out="a dir/ directory\na dir/sub/ directory\na dir/sub/b 700 bytes, 2 tape blocks\n"
       "a dir/a 6 bytes, 1 tape blocks\n")
with open(arc, "rb") as f:
    check("tar cvf writes ustar", f.read(512)[257:265] == b"ustar\x0000")
r = tar(["tvf", arc])
check("tar tvf", r.rc == 0 and [l.split()[-1] for l in r.out.splitlines()] == ALL and "-rw-" in r.out, repr(r))
dest = os.path.join(tmp, "dest")
os.mkdir(dest)
expect("tar xvf", tar(["xvf", arc], cwd=dest), rc=0, out_has="x dir/a 6 bytes, 1 tape blocks\n")
with open(os.path.join(dest, "dir/sub/b"), "rb") as f:
    check("tar xvf extracted", f.read() == b"b" * 700)
# -U is preset: an existing newer file is replaced.
with open(os.path.join(dest, "dir/a"), "w") as f:
    f.write("newer\n")
expect("tar xf replaces", tar(["xf", arc, "dir/a"], cwd=dest), rc=0)
with open(os.path.join(dest, "dir/a")) as f:
    check("tar xf replaced the newer file", f.read() == "alpha\n")
# Through a pipe, with -C for the extraction.
piped = os.path.join(tmp, "piped")
os.mkdir(piped)
p = subprocess.run(f"{prog('tar')} -cf - dir | {prog('tar')} -xf - -C {piped}", shell=True, cwd=work,
                   capture_output=True, env=dict(os.environ, **ENV))
check("tar -cf - dir | tar -xf - -C dest", p.returncode == 0, repr(p))
check("piped extraction", sorted(os.listdir(os.path.join(piped, "dir"))) == ["a", "sub"])

# Letters and what they do to the archive made: (letters, check of the
# archive's first 512 bytes or member list).
for letters, label, test in [
        ("cPf", "-P: directories without a slash", lambda a: members(a) == ["dir", "dir/sub", "dir/sub/b", "dir/a"]),
        ("-c -O -f", "-O: old tar format", lambda a: head(a)[257:262] != b"ustar" and head(a)[:4] == b"dir/"),
        ("-c -z -f", "-z: gzip", lambda a: head(a)[:2] == b"\x1f\x8b"),
        ("-c --bz -f", "--bz: bzip2", lambda a: head(a)[:3] == b"BZh")]:
    arc = fresh("e.tar")
    r = tar(letters.split() + [arc, "dir"])
    check(label, r.rc == 0 and test(arc), repr(r))
arc = fresh("w.tar")
tar(["cf", arc, "dir/a"])
r = tar(["rf", arc, "dir/sub/b"])
check("rf appends", r.rc == 0 and members(arc) == ["dir/a", "dir/sub/b"], repr(r))
r = tar(["uf", arc, "dir/a", "dir/sub"])
check("uf adds only what is newer", r.rc == 0 and members(arc) == ["dir/a", "dir/sub/b", "dir/sub/"], f"{r!r} {members(arc)}")
# -m leaves the extraction time as the modification time.
arc = fresh("m.tar")
os.utime(os.path.join(work, "dir/a"), (1000000000, 1000000000))
tar(["cf", arc, "dir/a"])
for letters, old_time in [("xf", True), ("xmf", False)]:
    out = os.path.join(tmp, "m-" + letters)
    os.mkdir(out)
    expect(letters, tar([letters, arc], cwd=out), rc=0)
    check(f"{letters} modification time", (os.stat(os.path.join(out, "dir/a")).st_mtime == 1000000000) == old_time)

# -C applies only to the next file argument.
arc = fresh("c.tar")
expect("-C for one argument", tar(["cf", arc, "-C", "dir", "a", "top"]), rc=0)
check("-C for one argument members", members(arc) == ["a", "top"], members(arc))
# -FF excludes no more than -F; -h follows symbolic links.
os.makedirs(os.path.join(work, "f", "SCCS"))
for name in ("core", "x.o", "keep", "SCCS/s.x"):
    open(os.path.join(work, "f", name), "w").close()
os.symlink("keep", os.path.join(work, "f", "ln"))
for letters in ("cFf", "cFFf"):
    arc = fresh("f.tar")
    tar([letters, arc, "f"])
    check(f"{letters} excludes SCCS only", sorted(members(arc)) == ["f/", "f/core", "f/keep", "f/ln", "f/x.o"],
          members(arc))
arc = fresh("h.tar")
tar(["chf", arc, "f/ln"])
r = run(["-tv", f"f={arc}"], argv0="trov")
check("-h stores the file a link points to", r.out.startswith("      0 -rw-") and "->" not in r.out, r.out)

# -l is inverted under the name tar: the missing-link report needs -l.
os.link(os.path.join(work, "dir/a"), os.path.join(work, "a2"))
r = tar(["cf", fresh("l.tar"), "a2"])
expect("no link report without -l", r, rc=0)
check("no link report text", "Missing links" not in r.err, r.err)
r = tar(["clf", fresh("l.tar"), "a2"])
expect("link report with -l", r, rc=254, err_has=f"{prog('tar')}: Missing links to 'a2'.\n")
os.remove(os.path.join(work, "a2"))

# No f: TAPE names the archive; without it the drive entry of the tar
# defaults file is looked up, here for -3.
arc = fresh("tape.tar")
expect("TAPE", run(["c", "dir/a"], argv0=prog("tar"), binary=TROV, cwd=work, env=dict(ENV, TAPE=arc)), rc=0)
check("TAPE archive", members(arc) == ["dir/a"], members(arc))
expect("drive 3", tar(["-c", "-3", "dir/a"]), rc=0)
check("drive 3 archive", members(os.path.join(tmp, "drive3.tar")) == ["dir/a"])
r = tar(["-t"], stdin=open(arc, "rb").read())
expect("no drive entry", r, rc=0, out="dir/a\n",
       err_has=f"Archive entry 0 not found in {defaults}. Using stdin/stdout as archive.\n")

# Usage errors and refusals: message, usage, status 255, nothing created.
for args, msg in [
        (["-q"], "The -q option is not yet implemented (as in Sun tar).\n"),
        (["cEf", "r.tar", "dir"], "The -E option is not yet implemented.\n"),
        (["-c", "-I", "x", "dir"], "The -I option is not yet implemented.\n"),
        (["-x", "-n"], "The -n option is not yet implemented.\n"),
        (["-t", "-X", "x"], "The -X option is not yet implemented.\n"),
        (["-c", "-@", "dir"], "The -@ option is not yet implemented.\n"),
        # The order of the refusals: E, I, n before q, X, @.
        (["-q", "-n"], "The -n option is not yet implemented.\n"),
        (["-@", "-X", "x", "-q"], "The -q option is not yet implemented (as in Sun tar).\n"),
        (["-@", "-E", "-I", "x"], "The -E option is not yet implemented.\n"),
        (["-c", "-8", "dir"], "Bad Option: -8.\n"),
        (["-c", "--posix", "dir"], "Bad Option: --posix.\n"),
        (["-c", "-Q", "dir"], "Bad Option: -Q.\n"),
        (["-t", "-f"], "Bad Option: -f.\n"),
        (["-c", "-f", "r.tar"], "Too few arguments; will not create an empty archive.\n"),
        (["-x", "-t"], "Too many commands, only one of -x -c -u -r -t -copy -n or -diff is allowed.\n"),
        # -k counts kilobytes: one is two blocks.
        (["-c", "-k", "1", "-f", "r.tar", "dir"], "Tape size must be at least 3 blocks.\n"),
        (["-c", "-b", "3.", "-f", "r.tar", "dir"], "Invalid block size 3.\n"),
        # -p turns access control lists on, which ustar cannot hold.
        (["cpf", "r.tar", "dir"], "Archive format 'ustar' does not support -acl.\n")]:
    expect(f"refused {args}", tar(args), rc=255, err=f"{prog('tar')}: {msg}" + usage("tar"))
check("refusals created nothing", not os.path.exists(os.path.join(work, "r.tar")))

HELP = """Usage:\t%s cmd [options] file1 ... filen
Cmd:
\t-c/-u/-r\tcreate/update/replace archive with named files to tape
\t-x/-t\t\textract/list named files from tape
\t--copy\t\t(*) copy named files to destination directory
\t--diff\t\t(*) diff archive against file system (see -xhelp)
Options:
\t--help\t\t(*) print this help
\t--xhelp\t\t(*) print extended help
\t--version\t(*) print version information and exit
\t-b #\t\tset blocking factor to #x512 Bytes (default 20)
\t-B\t\tperform multiple reads (needed on pipes)
\t-D\t\ttreat data change errors as warnings only
\t-e\t\texit immediately if unexpeted errors ocur
\t-E\t\tXXX Not implemented
\t-f nm\t\tuse 'nm' as tape instead of stdin/stdout
\t-F,-FF,-FFF,...\tdo not store/create SCCS/RCS, core and object files
\t-h\t\tfollow symbolic links as if they were files
\t-I yy\t\tXXX Not implemented
\t-i\t\tignore checksum errors
\t-k yy\t\tXXX Not implemented
\t-l\t\tprint a message if not all links are dumped
\t-m\t\tdo not restore access and modification time
\t-n\t\tXXX Not implemented
\t-o\t\tdo not restore owner and group
\t-O\t\t(*)be compatible to old tar (except for checksum bug)
\t-p\t\trestore filemodes of directories
\t-P\t\tXXX Not implemented
\t-q\t\tXXX Not implemented
\t-v\t\tincrement verbose level
\t-w\t\tdo interactive creation/extraction/renaming
\t-X yy\t\tXXX Not implemented
\t-@\t\tXXX Not implemented
\t-[0-7]\t\tSelect an alternative tape drive
\t-z\t\t(*) pipe input/output through gzip, does not work on tapes
\t--bz\t\t(*) pipe input/output through bzip2, does not work on tapes
\t--no-fifo\t(*) don't use a fifo to optimize data flow from/to tape

All options marked with (*) are not defined by Solaris tar.

For a more complete user interface use the tar type command interface.
See 'man trov'. The %s command is more or less limited to the
Solaris tar command line interface.
"""
XHELP = """Usage:\t%s cmd [options] file1 ... filen
Extended options:
\t--debug\t\tprint additional debug messages
\txdebug=#,xd=#\tset extended debug level
\t-/\t\tdon't strip leading '/'s from file names
\t-..\t\tdon't skip filenames that contain '..' in non-interactive extract
\t--secure-links\tdon't extract links that start with '/' or contain '..'
\t--acl\t\thandle access control lists
\t--xfflags\thandle extended file flags
\tbs=#\t\tset (output) block size to #
\tfs=#\t\tset fifo size to #
\t--no-fsync\tdo not call fsync() for each extracted file (may be dangerous)
\t--time\t\tprint timing info
\t--no-statistics\tdo not print statistics
\t--fifostats\tprint fifo statistics
\t--numeric\tdon't use user/group name from tape

All options above are not defined by Solaris tar.
"""
n = prog("suntar")
expect("--help", tar(["--help"], name="suntar"), rc=0, out="", err=HELP % (n, n))
expect("--xhelp", tar(["--xhelp", "-c"], name="suntar"), rc=0, out="", err=XHELP % n)
expect("help wins", tar(["--version", "--xhelp", "--help"], name="suntar"), rc=0, err=HELP % (n, n))
r = tar(["--version"])
check("--version names suntar", r.rc == 0 and r.out.startswith("suntar: trov ") and r.err == "", repr(r))
finish()
