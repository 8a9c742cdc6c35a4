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
    for c in scan encode decode verify xml synth demo; do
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
    # The histogram window's curve: m = trunc(10000 * clip ratio + 1) points from (0, 0); point i at
    # x = (i + 1) / 10000 with the share of bins 0 ... i - 1, so it never sums the top bin.
    [ "$(wc -l < hist.csv)" -eq 10001 ] || { echo "FAIL: histogram rows at clip 100 %"; exit 1; }
    sed -n 2p hist.csv | grep -q '^"line.sgy",0,0$' || { echo "FAIL: histogram does not start at (0, 0)"; exit 1; }
    sed -n 3p hist.csv | grep -q '^"line.sgy",0.0002,' || { echo "FAIL: histogram point 1 not at 2 / bins"; exit 1; }
    tail -n 1 hist.csv | grep -q '^"line.sgy",1,99\.[0-9]*$' || { echo "FAIL: histogram end"; tail -n 1 hist.csv; exit 1; }
    "$cli" scan -q --clip 50 --histogram half.csv line.sgy >/dev/null; expect_status 0 $? "scan at clip 50 %"
    awk -F, 'NR > 1 { if ($3 < last || $3 > 100) bad = 1; last = $3 }
             END { if (bad || NR < 3 || NR >= 10001 || int($2 * 10000 + 0.5) != NR - 1) exit 1 }' half.csv ||
        { echo "FAIL: histogram at clip 50 % does not end at its point count / bins"; tail -n 2 half.csv; exit 1; }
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
names)
    # Names with quotes, blanks, non-ASCII letters and a leading dash, end to end.
    "$cli" synth --traces 12 --samples 100 --format 3 -- '-we"ird name ü.sgy'; expect_status 0 $? "synth"
    "$cli" encode -q --reversible --ratio 100 -o 'o u"t' -- '-we"ird name ü.sgy' >enc.txt 2>err.txt; expect_status 0 $? "encode"
    "$cli" decode -q -o back -- 'o u"t/-we"ird name ü.jp2' >dec.txt 2>err.txt; expect_status 0 $? "decode"
    cmp -- '-we"ird name ü.sgy' 'back/-we"ird name ü_jp2.sgy' || { echo "FAIL: not rebuilt byte for byte"; exit 1; }
    grep -q -- '-> back/-we"ird name ü_jp2.sgy' dec.txt || { echo "FAIL: decode names no output"; cat dec.txt; exit 1; }
    # Collisions within one run: one output, the other input refused and named.
    mkdir -p A B && cp -- '-we"ird name ü.sgy' A/line.sgy && "$cli" synth --traces 7 --samples 100 B/line.sgy
    "$cli" encode -q -o out A/line.sgy B/line.sgy >enc.txt 2>err.txt; expect_status 1 $? "colliding names"
    grep -q "B/line.sgy: not converted: its output out/line.jp2 is written by A/line.sgy" err.txt || { echo "FAIL: collision"; cat err.txt; exit 1; }
    cp A/line.sgy A/self.jp2
    "$cli" encode -q -o A A/self.jp2 >enc.txt 2>err.txt; expect_status 1 $? "output over its own input"
    cmp A/line.sgy A/self.jp2 || { echo "FAIL: the input was overwritten"; exit 1; }
    grep -q "is the input itself" err.txt || { echo "FAIL: reason"; cat err.txt; exit 1; }
    "$cli" encode -q --no-clobber -o out A/line.sgy >enc.txt 2>err.txt; expect_status 0 $? "no-clobber"
    grep -q "skipped" err.txt || { echo "FAIL: no-clobber note"; exit 1; }
    # Automatic names keep the output inside the output folder.
    "$cli" encode -q --auto-name --expedition ../../X -o deep/er/out A/line.sgy >enc.txt 2>err.txt; expect_status 0 $? "auto name"
    [ -z "$(find . -maxdepth 3 -name 'X_*')" ] || { echo "FAIL: output escaped the folder"; exit 1; }
    ls deep/er/out | grep -q '^___\.\._X_SEISMIC_HUNTEC_.*\.jp2$' || { echo "FAIL: auto name"; ls -a deep/er/out; exit 1; }
    ;;
messages)
    "$cli" --version | grep -q "^kelpie-cli [0-9]" || { echo "FAIL: --version"; exit 1; }
    "$cli" encode --version | grep -q "^kelpie-cli [0-9]" || { echo "FAIL: encode --version"; exit 1; }
    for p in kdu_compress kdu_expand; do
        "$(dirname "$cli")/$p" --version | grep -q "^$p (Kelpie [0-9]" || { echo "FAIL: $p --version"; exit 1; }
    done
    "$cli" encode -q -o out missing.sgy >/dev/null 2>err.txt; expect_status 1 $? "encode of a missing file"
    grep -q "missing.sgy: does not exist" err.txt || { echo "FAIL: encode says"; cat err.txt; exit 1; }
    "$cli" decode -q -o out missing.jp2 >/dev/null 2>err.txt; expect_status 1 $? "decode of a missing file"
    grep -q "missing.jp2: does not exist" err.txt || { echo "FAIL: decode says"; cat err.txt; exit 1; }
    printf 'not seismic' > notes.txt
    "$cli" scan notes.txt >out.txt 2>err.txt; expect_status 1 $? "scan of a text file"
    grep -q "notes.txt is not a valid jp2 or segy file" out.txt || { echo "FAIL: scan line"; exit 1; }
    grep -q "notes.txt: is neither a JP2 file nor a SEG-Y file" err.txt || { echo "FAIL: scan reason"; cat err.txt; exit 1; }
    "$cli" synth --traces 10 --samples 100 line.sgy
    if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
        chmod 755 . && chmod 644 line.sgy
        setpriv --reuid=65534 --regid=65534 --clear-groups "$cli" encode -q -o /root/kelpie-x line.sgy >/dev/null 2>err.txt
        expect_status 1 $? "unprivileged encode into /root"
        grep -q "Permission denied" err.txt || { echo "FAIL: no reason"; cat err.txt; exit 1; }
    else
        echo "skip: the unprivileged case needs root and setpriv"
    fi
    if mkdir full && mount -t tmpfs -o size=256k tmpfs full 2>/dev/null; then
        "$cli" synth --traces 200 --samples 1000 big.sgy
        "$cli" encode -q --reversible --ratio 100 -o full big.sgy >/dev/null 2>err.txt; status=$?
        "$cli" decode -q -o full full/big.jp2 >/dev/null 2>>err.txt
        left=$(ls -A full); umount full
        expect_status 1 $status "encode onto a full disk"
        # Refused before it starts, with the space it needs and the space there is.
        grep -q "big.sgy: not converted: it needs about [0-9]* MB of free space in .* and [0-9]* MB are free" err.txt ||
            { echo "FAIL: the space check's reason"; cat err.txt; exit 1; }
        [ -z "$left" ] || { echo "FAIL: leftovers on the full disk: $left"; exit 1; }
    else
        echo "skip: no tmpfs mount for the full-disk case"
    fi
    ;;
signals)
    "$cli" synth --traces 6000 --samples 2000 big.sgy; expect_status 0 $? "synth"
    "$cli" synth --traces 10 --samples 100 small.sgy
    for sig in INT TERM KILL; do
        rm -rf out && mkdir out
        "$cli" encode -q -o out big.sgy >/dev/null 2>err.txt &
        pid=$!
        child=
        for _ in $(seq 1 600); do
            child=$(pgrep -P $pid kdu_compress) && break
            sleep 0.05
        done
        [ -n "$child" ] || { echo "FAIL: the encoder never started"; kill -9 $pid; exit 1; }
        kill -$sig $pid
        wait $pid; status=$?
        for _ in $(seq 1 100); do kill -0 $child 2>/dev/null || break; sleep 0.05; done
        kill -0 $child 2>/dev/null && { echo "FAIL: SIG$sig left the encoder running"; kill -9 $child; exit 1; }
        case $sig in
        INT) expect_status 130 $status "SIGINT" ;;
        TERM) expect_status 143 $status "SIGTERM" ;;
        KILL) expect_status 137 $status "SIGKILL" ;;
        esac
        if [ $sig = KILL ]; then
            # Only the working folder is left; the next run in the folder removes it.
            [ -n "$(ls -A out | grep '^\.kelpie-work-')" ] || { echo "FAIL: expected a stale working folder"; ls -a out; exit 1; }
            "$cli" encode -q -o out small.sgy >/dev/null; expect_status 0 $? "encode after a kill"
            [ "$(ls -A out)" = "small.jp2" ] || { echo "FAIL: stale folder kept"; ls -a out; exit 1; }
        else
            grep -q "interrupted" err.txt || { echo "FAIL: no message"; cat err.txt; exit 1; }
            [ -z "$(ls -A out)" ] || { echo "FAIL: SIG$sig left files"; ls -a out; exit 1; }
        fi
    done
    # Decoding stops as cleanly: the decoder dies, nothing is left under any name.
    rm -rf out && "$cli" encode -q -o out big.sgy >/dev/null; expect_status 0 $? "encode"
    "$cli" decode -q -o back out/big.jp2 >/dev/null 2>err.txt &
    pid=$!
    child=
    for _ in $(seq 1 600); do
        child=$(pgrep -P $pid kdu_expand) && break
        sleep 0.05
    done
    [ -n "$child" ] || { echo "FAIL: the decoder never started"; kill -9 $pid; exit 1; }
    kill -INT $pid
    wait $pid; expect_status 130 $? "SIGINT during decode"
    for _ in $(seq 1 100); do kill -0 $child 2>/dev/null || break; sleep 0.05; done
    kill -0 $child 2>/dev/null && { echo "FAIL: SIGINT left the decoder running"; kill -9 $child; exit 1; }
    [ -z "$(ls -A back)" ] || { echo "FAIL: decode left files"; ls -a back; exit 1; }
    ;;
verify)
    "$cli" synth --traces 30 --samples 300 --format 3 a.sgy && "$cli" synth --traces 20 --samples 300 --seed 2 b.sgy
    "$cli" encode -q --reversible --ratio 100 --manifest m.jsonl -o out a.sgy b.sgy; expect_status 0 $? "encode"
    "$cli" verify --source a.sgy out/a.jp2 >v.txt; expect_status 0 $? "verify with its source"
    grep -q "^PASS out/a.jp2: boxes, document and its SHA-256, codestream SHA-256, decoded 30 traces; source a.sgy: SHA-256, SNR inf dB, max error 0 (lossless bound 0.5), every header byte back" v.txt ||
        { echo "FAIL: verify line"; cat v.txt; exit 1; }
    "$cli" verify --json out/a.jp2 out/b.jp2 >v.json; expect_status 0 $? "verify --json"
    [ "$(grep -c '^{"file":"out/[ab].jp2","passed":true,.*"codestream_sha256":"match","document_sha256":"match","decoded":true' v.json)" -eq 2 ] ||
        { echo "FAIL: json lines"; cat v.json; exit 1; }
    if command -v python3 >/dev/null 2>&1; then
        # Another parser reads what the tool writes.
        python3 -c 'import json, sys; [json.loads(l) for f in sys.argv[1:] for l in open(f)]' v.json m.jsonl ||
            { echo "FAIL: not JSON lines"; exit 1; }
    fi
    "$cli" verify --source b.sgy out/a.jp2 >v.txt; expect_status 1 $? "verify against a foreign source"
    grep -q "^FAIL out/a.jp2: b.sgy is not the file this archive was made from" v.txt || { echo "FAIL: foreign source"; cat v.txt; exit 1; }
    # One flipped byte inside the coded data: the digest catches what the decoder would not.
    start=$(LC_ALL=C grep -obUa 'jp2c' out/a.jp2 | head -n 1 | cut -d: -f1)
    cp out/a.jp2 flipped.jp2
    at=$((start + 2000))
    byte=$(od -An -tu1 -j $at -N 1 flipped.jp2)
    printf "\\$(printf %03o $(((byte ^ 1) & 255)))" | dd of=flipped.jp2 bs=1 seek=$at conv=notrunc status=none
    cmp -l out/a.jp2 flipped.jp2 | wc -l | grep -qx 1 || { echo "FAIL: not one byte flipped"; exit 1; }
    "$cli" verify flipped.jp2 >v.txt; expect_status 1 $? "verify of a flipped byte"
    grep -q "tile 0's SHA-256 is not the one recorded" v.txt || { echo "FAIL: flipped byte"; cat v.txt; exit 1; }
    "$cli" decode -o flipped-out flipped.jp2 2>err.txt; expect_status 1 $? "decode of a flipped byte"
    grep -q "tile 0's SHA-256 is not the one recorded" err.txt || { echo "FAIL: decode of a flipped byte"; cat err.txt; exit 1; }
    [ -z "$(ls flipped-out 2>/dev/null | grep sgy)" ] || { echo "FAIL: a decode of a flipped byte wrote"; exit 1; }
    # A forged document: another source digest, the box rebuilt around it.
    "$cli" xml out/a.jp2 | sed 's#<source_sha256>[0-9a-f]*#<source_sha256>0000#' | gzip -n >doc.gz
    box=$(LC_ALL=C grep -obUa 'sxml' out/a.jp2 | tail -n 1 | cut -d: -f1)
    head -c $((box - 4)) out/a.jp2 >forged.jp2
    len=$(($(stat -c %s doc.gz) + 8))
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((len >> 24 & 255)) $((len >> 16 & 255)) $((len >> 8 & 255)) $((len & 255)))sxml" >>forged.jp2
    cat doc.gz >>forged.jp2
    "$cli" verify forged.jp2 >v.txt; expect_status 1 $? "a document edited by hand"
    grep -q "the metadata document's SHA-256 is not the one it records" v.txt || { echo "FAIL: edited document"; cat v.txt; exit 1; }
    "$cli" verify --source a.sgy forged.jp2 >v.txt; expect_status 1 $? "verify of a forged source digest"
    grep -q "a.sgy is not the file this archive was made from" v.txt || { echo "FAIL: forged digest"; cat v.txt; exit 1; }
    head -c $((box + 50)) out/a.jp2 >cut.jp2
    "$cli" verify cut.jp2 >v.txt; expect_status 1 $? "verify of a damaged document box"
    grep -q "runs past the end" v.txt || { echo "FAIL: cut box"; cat v.txt; exit 1; }
    # The manifest: every archive checks; a file changed behind its back does not.
    "$cli" verify --manifest m.jsonl >v.txt; expect_status 0 $? "verify --manifest"
    [ "$(grep -c '^PASS' v.txt)" -eq 2 ] || { echo "FAIL: manifest lines"; cat v.txt; exit 1; }
    "$cli" encode -q -o out a.sgy; expect_status 0 $? "encode outside the manifest"
    "$cli" verify --manifest m.jsonl >v.txt; expect_status 1 $? "verify --manifest after a change"
    grep -q "a.jp2: its SHA-256 or size is not the one the manifest records" v.txt || { echo "FAIL: manifest mismatch"; cat v.txt; exit 1; }
    "$cli" decode -q --manifest d.jsonl -o back out/b.jp2; expect_status 0 $? "decode --manifest"
    grep -q '"command":"decode","status":"ok"' d.jsonl || { echo "FAIL: decode manifest"; cat d.jsonl; exit 1; }
    "$cli" verify --manifest d.jsonl >/dev/null; expect_status 0 $? "verify of a decode manifest"
    echo '{"time":' >>d.jsonl
    "$cli" verify --manifest d.jsonl >v.txt; expect_status 1 $? "verify of a damaged manifest"
    grep -q "d.jsonl:2: not a manifest line" v.txt || { echo "FAIL: damaged manifest"; cat v.txt; exit 1; }
    # A manifest with nothing to check proves nothing.
    : >empty.jsonl
    grep '"status":"ok"' m.jsonl | sed 's/"status":"ok"/"status":"failed"/' >failed.jsonl
    for m in empty.jsonl failed.jsonl; do
        "$cli" verify --manifest $m >v.txt; expect_status 1 $? "verify of $m"
        grep -q "nothing to check" v.txt || { echo "FAIL: $m"; cat v.txt; exit 1; }
    done
    "$cli" verify --min-snr 10 out/a.jp2 >/dev/null 2>&1; expect_status 2 $? "--min-snr without --source"
    # A name that is not UTF-8 (bytes FF, and C3 without its follower): the manifest and the JSON report
    # stay valid UTF-8, the bytes written as \udcXX escapes, and the manifest finds the file again.
    odd=$(printf 'odd\377\303(.sgy')
    "$cli" synth --traces 10 --samples 100 "$odd" >/dev/null && "$cli" encode -q --manifest n.jsonl -o out "$odd"
    expect_status 0 $? "encode of a name that is not UTF-8"
    grep -q '"source_path":"[^"]*/odd\\udcff\\udcc3(.sgy"' n.jsonl || { echo "FAIL: escaped name"; cat n.jsonl; exit 1; }
    "$cli" verify --manifest n.jsonl >v.txt; expect_status 0 $? "verify --manifest of a name that is not UTF-8"
    LC_ALL=C grep -q "^PASS .*SHA-256 as in the manifest" v.txt || { echo "FAIL: manifest name"; cat v.txt; exit 1; }
    "$cli" verify --json "out/$(printf 'odd\377\303(.jp2')" >n.json; expect_status 0 $? "verify --json of that name"
    grep -q '^{"file":"out/odd\\udcff\\udcc3(.jp2","passed":true' n.json || { echo "FAIL: json name"; cat n.json; exit 1; }
    if command -v iconv >/dev/null 2>&1; then
        iconv -f UTF-8 -t UTF-8 n.jsonl n.json >/dev/null || { echo "FAIL: not UTF-8"; exit 1; }
    fi
    if command -v python3 >/dev/null 2>&1; then
        # Another reader undoes the escapes to the same bytes.
        python3 -c 'import json, os, sys; e = json.loads(open("n.jsonl", "rb").read()); sys.exit(os.path.basename(os.fsencode(e["source_path"])) != b"odd\xff\xc3(.sgy")' ||
            { echo "FAIL: the name does not come back"; exit 1; }
    fi
    # A manifest on a full disk: the run fails with the system's reason and leaves no half line.
    if mkdir full && mount -t tmpfs -o size=64k tmpfs full 2>/dev/null; then
        head -c 3900 /dev/zero | tr '\0' x >full/m.jsonl && echo >>full/m.jsonl # room for part of a line only
        dd if=/dev/zero of=full/filler bs=4096 2>/dev/null
        size=$(stat -c %s full/m.jsonl)
        "$cli" encode -q --manifest full/m.jsonl -o out2 a.sgy >/dev/null 2>err.txt; status=$?
        after=$(stat -c %s full/m.jsonl); umount full
        expect_status 1 $status "manifest on a full disk"
        grep -q "full/m.jsonl: the manifest cannot be written: No space left on device" err.txt || { echo "FAIL: reason"; cat err.txt; exit 1; }
        [ "$after" -eq "$size" ] || { echo "FAIL: the manifest grew from $size to $after bytes"; exit 1; }
    else
        echo "skip: no tmpfs mount for the full-disk case"
    fi
    ;;
concurrent)
    # Two tools into one folder and one manifest, as GNU parallel or two job-array tasks on one node run them.
    for i in 1 2 3 4 5 6; do "$cli" synth --traces 40 --samples 400 --seed $i "l$i.sgy" || exit 1; done
    "$cli" encode -q --manifest m.jsonl -o out l1.sgy l2.sgy l3.sgy >a.txt 2>&1 &
    first=$!
    "$cli" encode -q -j 2 --manifest m.jsonl -o out l4.sgy l5.sgy l6.sgy >b.txt 2>&1
    second=$?
    wait $first; expect_status 0 $? "first encode"; expect_status 0 $second "second encode"
    [ "$(ls out | grep -c '\.jp2$')" -eq 6 ] || { echo "FAIL: archives"; ls -la out; exit 1; }
    [ -z "$(ls -A out | grep -v '\.jp2$')" ] || { echo "FAIL: leftovers"; ls -la out; exit 1; }
    [ "$(wc -l <m.jsonl)" -eq 6 ] || { echo "FAIL: manifest lines"; cat m.jsonl; exit 1; }
    "$cli" verify --manifest m.jsonl >v.txt; expect_status 0 $? "verify --manifest"
    if command -v parallel >/dev/null 2>&1; then
        parallel --will-cite --jobs 2 "$cli" encode -q --manifest p.jsonl -o pout {} ::: l*.sgy; expect_status 0 $? "GNU parallel"
        [ "$(wc -l <p.jsonl)" -eq 6 ] || { echo "FAIL: parallel manifest"; cat p.jsonl; exit 1; }
        for i in 1 2 3 4 5 6; do cmp -s out/l$i.jp2 pout/l$i.jp2 || { echo "FAIL: l$i differs between runs"; exit 1; }; done
    else
        echo "skip: GNU parallel is not installed"
    fi
    ;;
*)
    echo "unknown case $case_name"
    exit 1
    ;;
esac
echo "PASS: $case_name"
