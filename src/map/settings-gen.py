#!/usr/bin/env python3
"""Writes what the build makes from the table of settings (settings.def)
outside C++: the field list that the python tests read (JSON) and the table
of settings of the docs (Markdown).

    settings-gen.py settings.def --json FILE --markdown FILE

The rows are read as the C preprocessor would split them: every
LUMO_ENUMERATION(...) and LUMO_SETTING(...) outside comments, its arguments
split at the commas outside parentheses and strings.

SPDX-License-Identifier: MIT
"""
import argparse
import json
import re
import sys


def strip_comments(text):
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith("/*", i):
            i = text.index("*/", i) + 2
        elif text.startswith("//", i):
            i = text.index("\n", i)
        elif text[i] == '"':
            j = i + 1
            while text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def calls(text, name):
    """The argument lists of every call of macro `name` (not its #define)."""
    for m in re.finditer(r"(?<![#\w])" + name + r"\s*\(", text):
        line_start = text.rfind("\n", 0, m.start()) + 1
        if text[line_start:m.start()].strip().startswith("#"):
            continue
        depth, i, args, cur, quoted = 1, m.end(), [], "", False
        while depth:
            c = text[i]
            if quoted:
                cur += c
                if c == "\\":
                    cur += text[i + 1]
                    i += 1
                elif c == '"':
                    quoted = False
            elif c == '"':
                quoted = True
                cur += c
            elif c == "(":
                depth += 1
                cur += c
            elif c == ")":
                depth -= 1
                if depth:
                    cur += c
            elif c == "," and depth == 1:
                args.append(cur.strip())
                cur = ""
            else:
                cur += c
            i += 1
        args.append(cur.strip())
        yield [" ".join(a.split()) for a in args]


def inner(arg, macro):
    """The names inside MACRO(a, b, c), or None for another token."""
    m = re.fullmatch(macro + r"\((.*)\)", arg)
    return [p.strip() for p in m.group(1).split(",")] if m else None


def string(arg):
    return None if arg == "NULL" else json.loads(arg)


def element(names):
    """Exposure.Window.left -> Exposure/Window/@left: tt:Rectangle's edges,
    the only attributes among the members, are written in lower case."""
    parts = list(names)
    if parts[-1][0].islower():
        parts[-1] = "@" + parts[-1]
    return "/".join(parts)


def prop(arg):
    """The daemon's property name of LUMO_PROPERTY("Name", CATEGORY)."""
    names = inner(arg, "LUMO_PROPERTY")
    return json.loads(names[0]) if names else None


def read_table(path):
    text = strip_comments(open(path, encoding="utf-8").read())
    enumerations = {}
    for args in calls(text, "LUMO_ENUMERATION"):
        enumerations[args[0]] = [json.loads(w) for w in args[1:]]
    fields = []
    for args in calls(text, "LUMO_SETTING"):
        (key, image_control, video_control, name, kind, enumeration, writable, member, fill, option, valid,
         description) = args
        if string(name) is None:
            continue
        names = inner(member, "LUMO_AT")
        opt = inner(option, "LUMO_OPTION")
        fields.append({
            "name": string(name),
            "key": key,
            "image_control": prop(image_control),
            "video_control": prop(video_control),
            "kind": kind,
            "writable": writable == "WRITABLE",
            "enumeration": enumerations.get(enumeration),
            "element": element(names),
            "fill": fill,
            "option": {"kind": opt[0], "element": element(opt[1:])} if opt else None,
            # The record whose required mode this is (the schema requires
            # the mode in every such record).
            "mode_of": element(names[:-1]) if valid == "RECORD_MODE" else None,
            "description": string(description),
        })
    return fields


def markdown(fields):
    def code(v):
        return "`" + v + "`" if v else ""
    lines = [
        "# The settings",
        "",
        "Made by the build from `src/map/settings.def` (`src/map/settings-gen.py`): every ONVIF member of",
        "`ImagingSettings20` that the library knows, in schema order.",
        "",
        "| member | key | image-control | video-control | kind | writable | GetOptions | what |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for f in fields:
        key = "" if f["key"] == "-1" else "`" + f["key"] + "`"
        option = "{} `{}`".format(f["option"]["kind"], f["option"]["element"]) if f["option"] else ""
        kind = f["kind"] + (" (" + ", ".join(f["enumeration"]) + ")" if f["enumeration"] else "")
        lines.append("| `{}` | {} | {} | {} | {} | {} | {} | {} |".format(
            f["name"], key, code(f["image_control"]), code(f["video_control"]), kind,
            "yes" if f["writable"] else "no", option, f["description"]))
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("table")
    ap.add_argument("--json")
    ap.add_argument("--markdown")
    a = ap.parse_args()
    fields = read_table(a.table)
    if not fields:
        sys.exit(f"{a.table}: no LUMO_SETTING rows")
    if a.json:
        with open(a.json, "w", encoding="utf-8") as out:
            json.dump({"fields": fields}, out, indent=1)
            out.write("\n")
    if a.markdown:
        with open(a.markdown, "w", encoding="utf-8") as out:
            out.write(markdown(fields))


if __name__ == "__main__":
    main()
