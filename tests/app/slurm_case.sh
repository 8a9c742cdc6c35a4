#!/bin/bash
# The Slurm job array on a one-node cluster started here and stopped at the end, also on failure:
# slurm_case.sh CLI WORKDIR
# Exit 77 (skipped) only when the Slurm or munge programs are missing or their daemons cannot start.
set -u
cli=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
submit=$here/../../cluster/kelpie-slurm-submit

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

for tool in slurmctld slurmd sbatch squeue sinfo scancel munged mungekey; do
    command -v $tool >/dev/null 2>&1 || skip "$tool is not installed (make deps installs the Slurm and munge packages)"
done

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
work=$(pwd)
# The daemons' own folder: short, because a munge socket path must fit in 108 bytes.
run=$(mktemp -d /tmp/kelpie-slurm.XXXXXX)
chmod 755 "$run"
mkdir -p "$run/munge" "$run/state" "$run/spool"
chmod 755 "$run/munge"

stop_daemons() {
    [ -n "${SLURM_CONF:-}" ] && scancel --quiet --full --user="$(id -un)" >/dev/null 2>&1
    for pidfile in "$run/slurmd.pid" "$run/slurmctld.pid" "$run/munged.pid"; do
        [ -s "$pidfile" ] || continue
        pid=$(cat "$pidfile")
        kill "$pid" 2>/dev/null || continue
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
    done
    rm -rf "$run"
}
trap stop_daemons EXIT
trap 'exit 1' INT TERM

show_logs() {
    for log in "$run"/*.log; do [ -f "$log" ] && { echo "== $log"; tail -n 20 "$log"; }; done
}

# A free TCP port: nothing answers on it.
free_port() {
    local p
    for _ in $(seq 1 50); do
        p=$((20000 + RANDOM % 20000))
        (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null || { echo $p; return; }
    done
    echo 0
}

mungekey -c -k "$run/munge.key" 2>/dev/null || skip "mungekey cannot make a key"
chmod 400 "$run/munge.key"
munged --force --key-file="$run/munge.key" --socket="$run/munge/munge.socket" --pid-file="$run/munged.pid" \
    --log-file="$run/munged.log" --seed-file="$run/munged.seed" >/dev/null 2>&1 ||
    { show_logs; skip "munged does not start"; }

host=$(hostname -s)
cpus=$(nproc)
export SLURM_CONF=$run/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=kelpietest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=$(id -un)
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$run/munge/munge.socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
StateSaveLocation=$run/state
SlurmdSpoolDir=$run/spool
SlurmctldPidFile=$run/slurmctld.pid
SlurmdPidFile=$run/slurmd.pid
SlurmctldLogFile=$run/slurmctld.log
SlurmdLogFile=$run/slurmd.log
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
slurmctld -i >/dev/null 2>&1 || { show_logs; skip "slurmctld does not start"; }
slurmd -N "$host" >/dev/null 2>&1 || { show_logs; skip "slurmd does not start"; }
state=
for _ in $(seq 1 100); do
    state=$(sinfo -h -o %T 2>/dev/null | head -n 1)
    [ "$state" = idle ] && break
    sleep 0.2
done
[ "$state" = idle ] || { show_logs; skip "the one-node cluster did not come up (node state '$state')"; }
echo "cluster up: $host, $cpus CPUs"

# Waits for a job (all of its array) to leave the queue.
wait_job() {
    for _ in $(seq 1 600); do
        [ -z "$(squeue -h -j "$1" 2>/dev/null)" ] && return 0
        sleep 0.5
    done
    show_logs
    fail "job $1 did not finish"
}

mkdir -p in
for i in 1 2 3 4; do
    "$cli" synth --traces $((10 + i)) --samples 150 --format 3 --seed $i "in/line $i.sgy" || fail "synth"
done
printf '%s\n' "in/line 1.sgy" "" "in/line 2.sgy" "# a comment" "$work/in/line 3.sgy" "in/line 4.sgy" >list.txt

submit_and_wait() {
    local job
    job=$("$submit" --tasks 3 --cli "$cli" list.txt out --reversible --ratio 100) || fail "submission refused"
    wait_job "$job"
    cat slurm-"$job"_*.out >>"tasks.log" 2>/dev/null
    echo "$job"
}

start=$(date +%s)
job=$(submit_and_wait)
for i in 1 2 3 4; do
    "$cli" verify --source "in/line $i.sgy" "out/line $i.jp2" || fail "archive $i missing or not verified"
done
[ "$(wc -l <out/manifest.jsonl)" -eq 4 ] || { cat out/manifest.jsonl; fail "the manifest does not hold 4 lines"; }
[ "$(grep -c '"status":"ok"' out/manifest.jsonl)" -eq 4 ] || fail "not every manifest line is ok"
"$cli" verify --manifest out/manifest.jsonl >/dev/null || fail "the manifest does not verify"
echo "first array: $(($(date +%s) - start)) s"

# A rerun does nothing: everything is there and verifies.
before=$(ls -l --time-style=full-iso out)
job=$(submit_and_wait)
[ "$(wc -l <out/manifest.jsonl)" -eq 4 ] || fail "the rerun encoded again"
[ "$before" = "$(ls -l --time-style=full-iso out)" ] || fail "the rerun touched the archives"
[ "$(cat slurm-"$job"_*.out | grep -c 'exists and verifies, skipped')" -eq 4 ] || fail "the rerun did not skip every input"

# After a lost archive and a damaged one, a rerun redoes exactly those two.
rm "out/line 2.jp2"
printf '\377' | dd of="out/line 3.jp2" bs=1 seek=400 conv=notrunc status=none
job=$(submit_and_wait)
[ "$(wc -l <out/manifest.jsonl)" -eq 6 ] || fail "the rerun did not redo exactly the two missing archives"
for i in 1 2 3 4; do
    "$cli" verify --source "in/line $i.sgy" "out/line $i.jp2" >/dev/null || fail "archive $i not verified after the rerun"
done
"$cli" verify --manifest out/manifest.jsonl >/dev/null || fail "the manifest does not verify after the rerun"
echo "PASS: slurm ($(($(date +%s) - start)) s for three arrays)"
