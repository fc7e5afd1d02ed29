"""Start-up of trov: option parsing, the consistency check, help texts."""
import os
from trovtest import run, expect, check, finish, tempdir

USAGE = ("Usage:\ttrov cmd [options] [-find] file1 ... filen [find expression]\n"
         "\nUse\ttrov -help\n"
         "and\ttrov -xhelp\n"
         "to get a list of valid cmds and options.\n"
         "\nUse\ttrov H=help\n"
         "to get a list of valid archive header formats.\n"
         "\nUse\ttrov diffopts=help\n"
         "to get a list of valid diff options.\n")

tmp = tempdir()
missing = os.path.join(tmp, "missing")
# Runs that might create or extract do it here, never in the caller's tree.
small = os.path.join(tmp, "small")
os.mkdir(small)
with open(os.path.join(small, "f"), "w") as f:
    f.write("f\n")

# (arguments, message, followed by the usage text, environment)
usage_errors = [
    ([], "Missing command, must specify -x -c -u -r -t -copy -n or -diff.\n"),
    (["-x", "-t"], "Too many commands, only one of -x -c -u -r -t -copy -n or -diff is allowed.\n"),
    (["-c", "-x", "a"], "Too many commands, only one of -x -c -u -r -t -copy -n or -diff is allowed.\n"),
    (["-copy", "-c", "-t", "a"], "Too many commands, only one of -x -c -u -r -t -copy -n or -diff is allowed.\n"),
    (["-c"], "Too few arguments; will not create an empty archive.\n"),
    (["-copy", "a"], "Too few arguments; will not create an empty archive.\n"),
    (["-bogus"], "Bad Option: -bogus.\n"),
    (["-cv5"], "Bad Option: -cv5.\n"),
    (["--v", "-t"], "Bad Option: --v.\n"),
    (["-9"], "Bad Option: -9.\n"),
    (["-t", "-nullout"], "-nullout only makes sense in create mode.\n"),
    (["-copy", "-no-fifo", "a", "b"], "Need fifo for -copy mode.\n"),
    (["-c", "H=tar", "-no-dirslash", "a"], "-no-dirslash cannot be used with the old tar format\n"),
    (["-c", "-O", "-no-dirslash", "a"], "-no-dirslash cannot be used with the old tar format\n"),
    (["-t", "diffopts=all"], "diffopts= only makes sense with -diff\n"),
    (["-t", "b=20", "bs=10k"], "Only one of blocks= b= bs=.\n"),
    (["-t", "b=8g"], "Blocksize used with blocks= or b= too large.\n"),
    (["-t", "bs=1000"], "Invalid block size 1000.\n"),
    (["-t", "bs=0"], "Invalid block size 0 blocks.\n"),
    # A negative count is refused, not taken as none given.
    (["-t", "b=-5"], "Invalid block size -5 blocks.\n"),
    (["-t", "blocks=-1"], "Invalid block size -1 blocks.\n"),
    (["-t", "tsize=1000."], "Invalid tape size 1000.\n"),
    (["-t", "tsize=2"], "Tape size must be at least 3 blocks.\n"),
    (["-t", "b=1", "tsize=1"], "Tape size must be at least 3 blocks.\n"),
    (["-x", "-k", "-refresh"], "Cannot use -keep-old-files and -refresh-old-files together.\n"),
    (["-x", "-copylinks", "-symlinks"], "Only one of -copylinks -hardlinks -symlinks.\n"),
    (["-x", "-hardlinks", "-symlinks"], "Only one of -copylinks -hardlinks -symlinks.\n"),
]
for args, msg in usage_errors:
    expect(f"usage error {args}", run(args, argv0="trov"), rc=255, err="trov: " + msg + USAGE)

# Fatal errors: the message alone, status 255.
fatal_errors = [
    (["-t", "-I"], "Option -I is obsolete and will get a different meaning in next release, use -w instead.\n"),
    (["-c", "level=100", "-M", "a"], "Illegal dump level, use 0..99\n"),
    (["-c", "level=0", "a"], "A dump needs the -M/-xdev option.\n"),
    (["-c", "-dump", "-lowmem", "a"], "Dump mode does not work with -lowmem.\n"),
    (["-t", "-cumulative"], "With -cumulative, level= is needed.\n"),
    (["-x", "-restore"], "A restore needs the -U option.\n"),
    (["-x", "-force-restore"], "A restore needs the -U option.\n"),
    (["-t", "pkglist=x"], "pkglist= option only works in create mode.\n"),
    (["-t", "umask=9"], "Bad umask '9'.\n"),
    (["-t", "dir-owner=no-such-user-here"], "Bad uid 'no-such-user-here'.\n"),
    (["-t", "dir-group=no-such-group-here"], "Bad gid 'no-such-group-here'.\n"),
    (["-t", "f=-", "f=x"], "Cannot handle multi volume archives from/to stdin/stdout.\n"),
    (["-t", "f=x", "f=-"], "Cannot handle multi volume archives from/to stdin/stdout.\n"),
    (["-t"] + [f"f=v{i}" for i in range(101)], "Too many tar files (max is 100).\n"),
    (["-x", "-find", "/tmp", "-name", "x"], "Path arguments not yet supported in extract mode.\n"),
]
for args, msg in fatal_errors:
    expect(f"fatal {args[:4]}", run(args, argv0="trov"), rc=255, err="trov: " + msg)

expect("bad fifo size environment", run(["-t"], argv0="trov", env={"TROV_FIFOSIZE": "12q"}),
       rc=255, err="trov: Bad fifo size environment '12q'.\n")
expect("fifo size too large for 32 bits", run(["-t", "fs=3g"], argv0="trov"), rc=255,
       err="trov: Value 3221225472 is too large for data type 'long'.\n" + "trov: Bad Option: fs=3g.\n" + USAGE)

# Messages carry the program name exactly as it was typed.
expect("program name as typed", run(["-bogus"], argv0="/usr/local/bin/trov"), rc=255,
       err_has="/usr/local/bin/trov: Bad Option: -bogus.\n")

# Help, extended help and version exit 0; help wins over the others.
r = run(["-help"], argv0="trov")
expect("help", r, rc=0, out="", err_has=["Usage:\ttrov cmd [options] [-find] file1 ... filen [find expression]\n",
                                         "Cmd:\n", "Options:\n", "\t-U\t", "\t-F,-FF,-FFF,...\t"])
check("help before extended help", "Extended options" not in run(["-xhelp", "-help"], argv0="trov").err)
r = run(["-xhelp"], argv0="trov")
expect("xhelp", r, rc=0, err_has=["Extended options:\n",
                                  "\ttardumps=name\tset file name for tar dump dates, default is /etc/tardumps\n",
                                  "\t-qic24\t\tset tape volume size to 61440 kBytes\n",
                                  "\t-qic525\t\tset tape volume size to 512500 kBytes\n"])
r = run(["-version", "-xhelp"], argv0="trov")
check("xhelp before version", "Extended options" in r.err and r.out == "", repr(r))
r = run(["-version"], argv0="trov")
lines = r.out.split("\n")
check("version line", r.rc == 0 and lines[0] == f"trov: trov 1.5a73 ({os.uname().machine}-pc-linux-gnu)"
      and lines[1] == "" and len(lines) == 6 and lines[3] == "" and lines[4] == "", repr(r))

DIFF_HELP_START = "Diff options:\n\tnot\t\tif this option is present, exclude listed options\n"
r = run(["diffopts=help"], argv0="trov")
expect("diffopts help", r, rc=0, err_has=[DIFF_HELP_START, "\thardlink\tcompare target of hardlink\n",
                                          "\tfflags\t\tcompare extended file flags (specify -xfflags also)\n"
                                          "\nDefault is to compare everything except atime.\n"])
check("diffopts help ends the text", r.err.endswith("\nDefault is to compare everything except atime.\n"))
r = run(["-diff", "diffopts=perm,bogus"], argv0="trov")
expect("illegal diffopt", r, rc=255, err_has=["Illegal diffopt.\n", DIFF_HELP_START])

# The cpio and pax names choose their own command lines.
for name, command in [("cpio", "tcpio"), ("tcpio", "tcpio"), ("pax", "tpax"), ("tpax", "tpax")]:
    r = run(["-version"], argv0=name)
    check(f"personality {name}", r.rc == 0 and r.out.startswith(f"{command}: trov "), repr(r))

# Features that are not built are refused once the command line is read:
# before the archive is opened or created, whatever the mode.
for args, refusal in [
        (["-diff", "s=/a/b/"], "Name substitution with -diff is")]:
    files = ["."] if args[0] == "-c" and "-find" not in args else []
    expect(f"unbuilt {args}", run(args[:1] + [f"f={missing}"] + args[1:] + files, argv0="trov", cwd=small),
           rc=255, err=f"trov: {refusal} not available in this build.\n")
# Compression is built: -t -z of a missing file fails at the open.
expect("compression filter -t", run(["-t", "-z", f"f={missing}"], argv0="trov", cwd=small),
       rc=2, err=f"trov: No such file or directory. Cannot open '{missing}'.\n")
check("archive untouched by refused modes", not os.path.exists(missing))

# Names with a host part are remote archives: they go to the remote shell
# (here one that does not exist), and no local file of that name appears.
remote_dir = os.path.join(tmp, "remote")
os.mkdir(remote_dir)
no_shell = os.path.join(tmp, "no-such-rsh")
for args in (["-c", "f=foo:bar", "."], ["-t", "f=user@host:/dev/rmt0"], ["-x", "f=dir/a:b"]):
    r = run(args, argv0="trov", cwd=remote_dir, env={"RSH": no_shell})
    name = args[1][2:]
    check(f"remote {args}", r.rc != 0 and f"execlp '{no_shell}' failed." in r.err
          and r.err.endswith(f"Cannot open remote '{name}'.\n"), repr(r))
check("no local file for a remote name", os.listdir(remote_dir) == [], repr(os.listdir(remote_dir)))
expect("listing a missing archive", run(["-t", f"f={missing}"], argv0="trov"), rc=2,
       err=f"trov: No such file or directory. Cannot open '{missing}'.\n")

# Drive entries: a missing entry falls back to stdin/stdout with a message.
drives = os.path.join(tmp, "drives")
os.makedirs(os.path.join(drives, "sub"))
for name, text in [("x", "x\n"), ("y", "top y\n"), ("sub/y", "sub y\n")]:
    with open(os.path.join(drives, name), "w") as f:
        f.write(text)
tape = os.path.join(drives, "tape.tar")
defaults = os.path.join(tmp, "defaults")
with open(defaults, "w") as f:
    f.write(f"archive0=/dev/null 20 0\narchive3={tape} 40 0\n")
run(["-c", "f=one.tar", "x"], argv0="trov", cwd=drives)
with open(os.path.join(drives, "one.tar"), "rb") as f:
    one_member = f.read()
r = run(["-t", "-5"], argv0="trov", env={"TROV_DEFAULTS_FILE": defaults}, stdin=one_member)
expect("missing drive entry", r, rc=0, out="x\n",
       err_has=f"trov: Archive entry 5 not found in {defaults}. Using stdin/stdout as archive.\n")
r = run(["-t", "-3"], argv0="trov", env={"TROV_DEFAULTS_FILE": missing}, stdin=one_member)
expect("no defaults file", r, rc=0, out="x\n", err_has="trov: Archive entry 3 not found in ")

# A drive digit is an ordinary option anywhere on the line: the walk over
# the file arguments steps over it and still applies -C / C= after it.
env = {"TROV_DEFAULTS_FILE": defaults}
r = run(["-c", "-3", "x"], argv0="trov", env=env, cwd=drives)
expect("create on drive 3", r, rc=0, err_has="(total of 20480 bytes = 20.00k)")
check("drive 3 archive has the member", os.path.getsize(tape) == 20480, repr(r))
expect("list drive 3 after the files", run(["-t", "x", "-3"], argv0="trov", env=env), rc=0, out="x\n")
for args in (["-3", "-C", "sub", "y"], ["-C", "sub", "-3", "y"], ["-7", "C=sub", "-3", "y"]):
    os.remove(tape)
    r = run(["-c"] + args, argv0="trov", env=env, cwd=drives)
    expect(f"create {args}", r, rc=0)
    r = run(["-x", "-to-stdout", "-3"], argv0="trov", env=env)
    expect(f"-C after drive digit {args}", r, rc=0, out="sub y\n")

# What these options mean is carried out, or they change nothing there:
# such runs are not refused. (arguments, expected listing or extracted data)
listing = os.path.join(drives, "list")
with open(listing, "w") as f:
    f.write("x\n")
with open(os.path.join(drives, "sparse"), "wb") as f:
    f.seek(1 << 20)
    f.write(b"x")
empty = os.path.join(tmp, "empty")
os.mkdir(empty)
accepted = [
    (["-t", "f=one.tar", "-not"], "x\n"),
    (["-t", "f=one.tar", "-D"], "x\n"),
    (["-t", "f=one.tar", "-D", "-C", "sub"], "x\n"),
    (["-t", "f=one.tar", "-notarg", "-pax-n"], "x\n"),
    (["-t", "f=one.tar", "-pax-match", "x"], "x\n"),
    (["-t", "f=tape.tar", f"list={listing}", "-not"], "y\n"),
    (["-t", "f=one.tar", f"list={listing}", "pat=nothing"], "x\n"),
    (["-t", "f=one.tar", "VOLHDR=label"], "x\n"),
    (["-t", "f=one.tar", "-print-artype", "s=/x/y/"], "one.tar: xtrov archive.\n"),
    (["-x", "-to-stdout", f"f={drives}/one.tar", "-ask-remove", "-force-remove"], "x\n"),
    (["-x", "-to-stdout", f"f={drives}/one.tar", "-remove-recursive"], "x\n"),
    (["-c", "f=nodescend.tar", "-D", "sub"], ""),
    (["-c", "f=whole.tar", "H=ustar", "-sparse", "sparse"], ""),
    (["-c", "f=./foo:bar", "x"], ""),
    (["-c", f"f={drives}/abs:bar", "x"], ""),
    (["-c", "f=c:bar", "x"], ""),
    (["-c", "-force-local", "f=foo:bar", "x"], ""),
]
for args, out in accepted:
    r = run(args, argv0="trov", cwd=empty if args[0] == "-x" else drives)
    expect(f"accepted {args}", r, rc=0, out=out)
    if args[0] != "-c":
        continue
    name = os.path.join(drives, [a[2:] for a in args if a.startswith("f=")][0])
    listed = run(["-tv", f"f={name}"], argv0="trov").out
    if "-D" in args:
        check("-D creates the directory alone", listed.endswith(" sub/\n") and listed.count("\n") == 1, listed)
    elif "-sparse" in args:
        check("-sparse without sparse members stores all", listed.split()[0] == "1048577", listed)
    else:
        check(f"accepted {args} local file", listed.endswith(" x\n"), listed)
check("extraction of accepted runs wrote nothing", os.listdir(empty) == [])

finish()
