#!/usr/bin/env python3
"""settings_page.py README OUT: the markdown of the zarnidcd.ini(5) page.

The source is the README's section "Settings: zarnidcd.ini" (up to the next
second-level heading): its text under DESCRIPTION, its subsections one level
up, and the settings table as one entry per key (a six-column table does not
fit a terminal page)."""
import re
import sys

HEADING = "## Settings: zarnidcd.ini"


def cells(row):
    return [c.strip() for c in re.split(r"\s*\|\s*", row.strip()[1:-1])]


def main(readme_path, out_path):
    lines = open(readme_path, encoding="utf-8").read().split("\n")
    try:
        start = lines.index(HEADING) + 1
    except ValueError:
        sys.exit(f"{readme_path} has no section \"{HEADING}\"")
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("## ")), len(lines))
    out = ["# NAME", "", "zarnidcd.ini - the settings of the ZarniDCD transcoder", "",
           "# DESCRIPTION", ""]
    header = None
    for line in lines[start:end]:
        if line.startswith("### "):
            out.append("# " + line[4:])
        elif line.startswith("|") and header is None:
            header = cells(line)
        elif line.startswith("|") and re.fullmatch(r"[|\- ]+", line):
            continue
        elif line.startswith("|"):
            row = dict(zip(header, cells(line)))
            if "Key" in row:
                out.append(f"**[{row['Section'].strip('`')}] {row['Key'].strip('`')}**")
                facts = [f"default {row['Default']}"]
                if row.get("Range"):
                    facts.append(f"range {row['Range']}")
                if row.get("Wrong value"):
                    facts.append(f"a wrong value: {row['Wrong value']}")
                out.append(f":   {row['Meaning']} ({'; '.join(facts)}).")
            else:
                first, rest = list(row.values())[0], list(row.values())[1:]
                out.append(f"**{first.strip('`')}**")
                out.append(":   " + "; ".join(rest))
            out.append("")
        else:
            if header is not None and line.strip() == "":
                header = None
            out.append(line)
    out += ["", "# SEE ALSO", "",
            "**zarnidcd**(8), **zarnictl**(1); /usr/share/doc/zarnidcd/operations.md", ""]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
