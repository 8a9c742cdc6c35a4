#!/bin/sh
# One command-line scenario of kelpie-cli: cli_case.sh CLI WORKDIR CASE
# Checks exit statuses and outputs as a user would see them.
set -u
cli=$1
work=$2
case_name=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

expect_status() { # expected actual what
    if [ "$1" -ne "$2" ]; then
        echo "FAIL: $3: exit status $2, expected $1"
        exit 1
    fi
}

case "$case_name" in
usage)
    "$cli" >/dev/null 2>&1; expect_status 2 $? "no command"
    "$cli" bogus >/dev/null 2>&1; expect_status 2 $? "unknown command"
    "$cli" encode line.sgy >/dev/null 2>err.txt; expect_status 2 $? "encode without -o"
    grep -q "no output folder" err.txt || { echo "FAIL: no reason given"; exit 1; }
    "$cli" encode --ratio 500 -o out x.sgy >/dev/null 2>&1; expect_status 2 $? "ratio out of range"
    "$cli" decode --traces 5 -o out x.jp2 >/dev/null 2>&1; expect_status 2 $? "bad trace range"
    "$cli" scan --no-such-option x >/dev/null 2>&1; expect_status 2 $? "unknown option"
    for c in scan encode decode xml synth demo; do
        "$cli" $c --help >help.txt 2>&1; expect_status 0 $? "$c --help"
        grep -q "Usage: kelpie-cli $c" help.txt || { echo "FAIL: $c --help says no usage"; exit 1; }
    done
    "$cli" --help >/dev/null; expect_status 0 $? "--help"
    ;;
scan)
    "$cli" synth --traces 20 --samples 200 line.sgy; expect_status 0 $? "synth"
    echo "not seismic" > notes.txt
    "$cli" scan -q --histogram hist.csv line.sgy notes.txt >report.txt 2>err.txt; expect_status 1 $? "scan with one bad file"
    grep -q "Number of Traces        : 			20" report.txt || { echo "FAIL: scan report"; cat report.txt; exit 1; }
    grep -q "notes.txt is not a valid jp2 or segy file" report.txt || { echo "FAIL: invalid file message"; exit 1; }
    [ "$(wc -l < hist.csv)" -eq 10001 ] || { echo "FAIL: histogram rows"; exit 1; }
    tail -n 1 hist.csv | grep -q ',1,100$' || { echo "FAIL: histogram does not end at 100%"; tail -n 1 hist.csv; exit 1; }
    ;;
convert)
    "$cli" synth --traces 30 --samples 300 --format 3 a.sgy && "$cli" synth --traces 25 --samples 200 --little-endian b.sgy
    "$cli" encode -q -j 2 --reversible --ratio 100 --noise --thumbnail -o out a.sgy b.sgy missing.sgy >enc.txt 2>err.txt
    expect_status 1 $? "encode with a missing file"
    grep -q "missing.sgy" err.txt || { echo "FAIL: missing file not named"; exit 1; }
    for f in out/a.jp2 out/b.jp2 out/a_noise.sgy out/b_noise.sgy out/a.bmp out/b.bmp; do
        [ -s "$f" ] || { echo "FAIL: $f not written"; ls -la out; exit 1; }
    done
    [ -z "$(ls -A out | grep -v -e '\.jp2$' -e '\.sgy$' -e '\.bmp$')" ] || { echo "FAIL: leftovers in out"; ls -la out; exit 1; }
    "$cli" xml out/a.jp2 > doc.xml; expect_status 0 $? "xml"
    grep -q "<file_name>a.jp2</file_name>" doc.xml || { echo "FAIL: xml document"; exit 1; }
    "$cli" decode -q -o back out/a.jp2 out/b.jp2; expect_status 0 $? "decode"
    cmp a.sgy back/a_jp2.sgy || { echo "FAIL: int16 line not rebuilt byte for byte"; exit 1; }
    "$cli" decode -q --traces 3-7 -o part out/a.jp2; expect_status 0 $? "partial decode"
    [ -s part/a_subrecord_trace_3_to_7_jp2.sgy ] || { echo "FAIL: partial section name"; ls part; exit 1; }
    "$cli" decode -q -o back notes.jp2 >/dev/null 2>&1; expect_status 1 $? "decode of a missing file"
    ;;
*)
    echo "unknown case $case_name"
    exit 1
    ;;
esac
echo "PASS: $case_name"
