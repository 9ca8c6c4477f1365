#!/usr/bin/env python3
"""The ABI check fails, naming the record, when a record that crosses the
boundary differs from the baseline; and each such record is in the baseline
with its layout (not only declared).  Each case takes one record of the
committed baseline, drops its last member, and runs the check of the built
library against that copy.

  check-abi-faults.py ABI_UPDATE LIB ARCH BASELINE WORKDIR
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

# The records of the public header and of the default ONVIF binding that
# the exported functions reach, the deepest one included.
RECORDS = ["LumoProperties", "LumoSaveProperties", "LumoEnumRange", "LumoEnumStringRange",
           "tt__ImagingSettings20", "tt__FloatRange", "tt__Exposure20", "tt__Rectangle"]


def main():
    abi_update, lib, arch, baseline, work = sys.argv[1:6]
    os.makedirs(work, exist_ok=True)
    probe = subprocess.run(["sh", abi_update, "--check", lib, arch, baseline], capture_output=True, text=True)
    if probe.returncode == 77:
        print(probe.stdout, end="")
        return 77
    if probe.returncode != 0:
        print(probe.stdout + probe.stderr, end="")
        print("abi faults: the built library does not match the baseline to begin with")
        return 1
    failures = 0
    for name in RECORDS:
        tree = ET.parse(baseline)
        defs = [c for c in tree.iter("class-decl") if c.get("name") == name and c.get("size-in-bits")]
        if not defs:
            print(f"abi faults: {name} is not in the baseline with its layout")
            failures += 1
            continue
        for record in defs:
            members = record.findall("data-member")
            record.remove(members[-1])
        changed = os.path.join(work, f"{name}.abi")
        tree.write(changed)
        r = subprocess.run(["sh", abi_update, "--check", lib, arch, changed], capture_output=True, text=True)
        if r.returncode != 1 or f"'struct {name}'" not in r.stdout:
            print(r.stdout + r.stderr, end="")
            print(f"abi faults: a member more in {name} than in the baseline was not reported")
            failures += 1
        else:
            print(f"abi faults: {name}: reported")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
