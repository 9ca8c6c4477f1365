#!/bin/sh
# Writes the seed inputs of the fuzz corpora (tests/fuzz/corpus/<target>/seed-*)
# from readable text.  Usage: tests/fuzz/make-seeds.sh BUILD_DIR
# (BUILD_DIR holds tests/fuzz/fuzz-seed).  Inputs that a fuzzer found are kept
# in the corpus beside the seeds under their own names; this leaves them alone.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
SEED="$1/tests/fuzz/fuzz-seed"
C="$HERE/corpus"
mkdir -p "$C/values" "$C/settings" "$C/options" "$C/token" "$C/profile" "$C/xmlguard"

# values: key byte (key + 64), value max min for the scaling, a float range,
# then the value.
v() { out=$1; shift; "$SEED" "$@" >"$C/values/$out"; }
v seed-exposure-auto --byte 68 --f32 50 --f32 100 --f32 0 --f32 0 --f32 100 --variant v "<'auto'>"
v seed-defog-on --byte 89 --f32 0 --f32 100 --f32 0 --f32 -1 --f32 1 --variant v "<'On'>"
v seed-autofocus --byte 91 --f32 100 --f32 100 --f32 0 --f32 1e38 --f32 -1e38 --variant v "<int32 1>"
v seed-ircut-number --byte 83 --f32 3 --f32 5 --f32 5 --f32 0 --f32 0 --variant v "<uint32 5>"
v seed-brightness-cell --byte 65 --f32 -3 --f32 1 --f32 -1e30 --f32 0 --f32 0 --variant v "<int32 16777217>"

# settings: flags, focus mode, the legacy dictionary (sized), the stream one.
s() { out=$1; shift; "$SEED" "$@" >"$C/settings/$out"; }
s seed-image-control --byte 7 --i32 1 --sized a{sv} "{'k0': <'on'>, 'k1': <50>, 'k2': <50>,
  'k3': <50>, 'k4': <'auto'>, 'k5': <'50'>, 'k7': <100>, 'k8': <33333>, 'k9': <0>, 'k10': <36>,
  'k13': <8000>, 'k19': <'auto'>, 'k20': <50>, 'k21': <'auto'>, 'k22': <'on'>, 'k23': <'off'>,
  'k24': <20>, 'k25': <'off'>, 'k26': <30>, 'k31': <40>, 'k33': <-50>, 'k34': <50>, 'k35': <50>,
  'k36': <-50>, 'k37': <'include'>}" --variant a{sv} "{'FrameRate': <30>}"
s seed-video-control --byte 1 --i32 0 --sized a{sv} "{'k1': <10>, 'k4': <'hold'>, 'k8': <20000>,
  'k10': <12>, 'k13': <500>, 'k19': <'yes'>, 'k21': <'manual'>, 'k22': <'off'>, 'k23': <'on'>,
  'k24': <5>, 'k25': <'auto'>, 'k26': <100>, 'k28': <1>, 'k29': <9>, 'k30': <3>, 'k39': <'off'>,
  'k40': <30>}" --variant a{sv} "@a{sv} {}"
s seed-wrong-types --byte 0 --i32 0 --sized a{sv} "{'k0': <1>, 'k1': <'50'>, 'k4': <5>,
  'k19': <@u 2>, 'k25': <7>, 'k26': <'x'>, 'k31': <'x'>, 'k37': <1>, 'k39': <0>, 'k40': <'y'>,
  'k23': <true>, 'k22': <[1]>}" --variant a{sv} "@a{sv} {}"
s seed-stream-odd-keys --byte 12 --i32 5 --sized a{sv} "{'k0': <'yes'>, 'k4': <'manual'>,
  'k20': <7>, 'k22': <'true'>, 'k40': <64>}" --variant a{sv} "{'k1': <1>, 'k3': <-1>,
  'k5': <'0'>, 'k21': <'AUTO'>, 'k31': <0>, 'k39': <'on'>, 'k37': <'INCLUDE'>, 'k33': <1>}"

# options: flags, the legacy ranges (sized), the stream ranges.
o() { out=$1; shift; "$SEED" "$@" >"$C/options/$out"; }
o seed-image-control --byte 0 --sized a{sv} "{'k0': <['off', 'on']>, 'k1': <[0, 100]>,
  'k4': <['auto', 'hold']>, 'k5': <['0', '50', '100']>, 'k19': <['yes', 'no', 'auto']>,
  'k21': <['auto', 'manual']>, 'k22': <['off', 'on']>, 'k23': <['on', 'on', 'on']>,
  'k25': <['off', 'on', 'auto']>, 'k27': <[0, 1]>, 'k32': <['off', 'on']>,
  'k7': <[30, 1000000]>}" --variant a{sv} "@a{sv} {}"
o seed-wrong-types --byte 0 --sized a{sv} "{'k1': <@au [1, 2]>, 'k2': <[5]>, 'k3': <@ai []>,
  'k4': <'auto'>, 'k19': <[1, 2]>, 'k27': <['1', '0']>, 'k25': <[<'on'>]>, 'k0': <@as []>,
  'k21': <{'auto': 'manual'}>}" --variant a{sv} "@a{sv} {}"
o seed-stream-odd-keys --byte 1 --sized a{sv} "{'k0': <['ON', 'Off', 'on']>,
  'k4': <['AUTO']>, 'k22': <['x', 'on']>}" --variant a{sv} "{'k1': <[-5, 5, 9]>,
  'k5': <['100', '0']>, 'k21': <['manual']>, 'k25': <['Auto', 'AUTO', 'on', 'off']>,
  'k27': <[1, 1, 0, 7]>}"

# token: the token text.
t() { printf '%s' "$2" >"$C/token/$1"; }
t seed-zero 0
t seed-one 1
t seed-negative -1
t seed-max 2147483647
t seed-max-less-one 2147483646
t seed-min -2147483648
t seed-plus +5
t seed-empty ""
t seed-space " 1"
t seed-hex 0x10
t seed-too-long 99999999999

# profile: the shipped profiles, the tool's faulty ones and a broken file.
cp "$HERE/../../sim/profiles/image-control.json" "$C/profile/seed-image-control.json"
cp "$HERE/../../sim/profiles/video-control.json" "$C/profile/seed-video-control.json"
cp "$HERE/../tool/profiles/range-min-above-max.json" "$C/profile/seed-range-min-above-max.json"
cp "$HERE/../tool/profiles/mode-not-listed.json" "$C/profile/seed-mode-not-listed.json"
printf '{"daemon": "image-control", "legacy": {"Brightness": {"value": 5, "range": [0' \
  >"$C/profile/seed-truncated.json"
printf '%s\n%s\n' '{"daemon": "image-control", "legacy": {"Brightness": {"value": 5}}}' \
  '{"daemon": "image-control", "legacy": {}}' >"$C/profile/seed-two-values.json"
# Nesting behind a double quote that json-glib reads as part of a comment or
# of a single-quoted string.
deep='[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]'
printf '%s\n' "{\"daemon\": \"image-control\", /* \" */ \"legacy\": {\"B\": {\"value\": 1, \"range\": $deep}}}" \
  >"$C/profile/seed-nesting-after-comment.json"
printf '%s\n' "{\"daemon\": \"image-control\", 'x\"': 1, \"legacy\": {\"B\": {\"range\": $deep}}}" \
  >"$C/profile/seed-nesting-after-quote.json"

# xmlguard: an options byte (bit 0: the small bounds; the rest seeds the
# pieces), then the document.
mkdir -p "$C/xmlguard"
x() { out=$1; shift; "$SEED" "$@" >"$C/xmlguard/$out"; }
x seed-small-ok --byte 1 --text "<a x=\"1\" y='2'><b xmlns:p=\"u\"/></a>"
x seed-small-attributes --byte 1 --text '<a x="1" y="2" z="3"/>'
x seed-small-name --byte 1 --text '<abcdefghi/>'
x seed-small-text --byte 1 --text '<a x="1234"> <b>&lt;5678</b>abcdefghijk&#x41;</a>'
x seed-request --byte 0 --text '<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Header/><s:Body><GetSystemDateAndTime xmlns="http://www.onvif.org/ver10/device/wsdl"/></s:Body></s:Envelope>'
x seed-doctype --byte 3 --text '<!DOCTYPE a><a/>'
x seed-markup --byte 5 --text '<a>&amp;&#x41;<![CDATA[<x>]]><!-- c --><?pi x?></a>'
x seed-overlong --byte 0 --text "$(printf '<a>\300\260</a>')"
