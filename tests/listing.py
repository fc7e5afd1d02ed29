"""Listing lines of GNU tar (--full-time -tv) and trov (-tv), parsed into the
same fields for comparison."""
import re

MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()

# GNU tar --full-time: "drwxr-xr-x user/group 0 2020-09-13 12:26:40 name".
GNU_LINE = re.compile(r"^(.)(.{9}) (\S+)/(\S+) +(\S+) (\d+)-(\d\d)-(\d\d) (\d\d:\d\d):\d\d(?:\.\d+)? +(.*)$")
# trov -tv: "   1234 -rw-r--r--  user/group Sep 13 12:26 2020 name".
TROV_LINE = re.compile(r"^ *(\d+(?: +\d+)?) (.)(.{9}) +(\S+)/(\S+) +(\w{3}) ([ \d]\d) (\d\d:\d\d) (\d{4}) (.*)$")


def peer_fields(line):
    m = GNU_LINE.match(line)
    if not m:
        return None
    kind, mode, user, group, size, year, mon, day, hm, name = m.groups()
    kind = {"h": "H"}.get(kind, kind)
    if kind in "cb":
        size = tuple(int(x) for x in size.split(","))
    elif kind == "p":
        size = (0, 0)
    else:
        size = int(size)
    return (kind, mode, user, group, size, f"{MONTHS[int(mon) - 1]} {int(day)} {hm} {year}", name)


def trov_fields(line):
    m = TROV_LINE.match(line)
    if not m:
        return None
    size, kind, mode, user, group, mon, day, hm, year, name = m.groups()
    size = tuple(int(x) for x in size.split()) if " " in size.strip() else int(size)
    return (kind, mode, user, group, size, f"{mon} {int(day)} {hm} {year}", name)
