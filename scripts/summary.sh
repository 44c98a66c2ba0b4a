# shellcheck shell=bash
# The closing lines of scripts/test and scripts/test-extra, one per stage,
# read from each stage's log. Sourced by both; $VLM_TEST_SUMMARY names the file
# the lines are gathered in.

# summary_line STAGE TEXT [DETAIL...]: one stage's line, then one indented
# line per detail (the names of failed tests).
summary_line() {
    local stage=$1 text=$2
    shift 2
    {
        printf '  %-6s %s\n' "$stage:" "$text"
        local detail
        for detail in "$@"; do
            printf '           %s\n' "$detail"
        done
    } >>"$VLM_TEST_SUMMARY"
}

# summary_ctest STAGE STATUS LOG SECONDS [NOTE]: from CTest's closing lines.
# NOTE says why a run whose tests all passed still failed.
summary_ctest() {
    local stage=$1 status=$2 log=$3 seconds=$4 note=${5:-}
    local counts total failed skipped names
    counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests\? failed out of \([0-9]*\).*/\1 \2/p' "$log" |
        tail -n 1)
    failed=${counts% *}
    total=${counts#* }
    skipped=$(sed -n '/^The following tests did not run:/,/^[^[:space:]]/p' "$log" |
        awk '/^[[:space:]]*[0-9]+ - .*\(Skipped\)/ { n++ } END { print n + 0 }')
    mapfile -t names < <(sed -n '/^The following tests FAILED:/,/^[^[:space:]]/p' "$log" |
        sed -n 's/^[[:space:]]*[0-9]* - \(.*\)$/\1/p')
    local skips=
    if [ "$skipped" != 0 ]; then
        skips=", $skipped skipped"
    fi
    if [ -z "$counts" ]; then
        summary_line "$stage" "$([ "$status" = 0 ] && echo passed || echo FAILED) ($seconds s); see $log"
    elif [ "$status" = 0 ]; then
        summary_line "$stage" "passed: $((total - failed - skipped)) of $total tests$skips ($seconds s)"
    elif [ "$failed" = 0 ]; then
        summary_line "$stage" "FAILED: all $total tests passed$skips, but ${note:-the run failed} ($seconds s); see $log"
    else
        summary_line "$stage" "FAILED: $failed of $total tests failed$skips ($seconds s); see $log" \
            "${names[@]}"
    fi
}

# summary_gtest STAGE STATUS LOG SECONDS [NOTE]: from the closing lines of
# GoogleTest programs run one after another into LOG.
summary_gtest() {
    local stage=$1 status=$2 log=$3 seconds=$4 note=${5:-}
    local passed names
    passed=$(awk '/^\[  PASSED  \] [0-9]+ tests?\./ { n += $4 } END { print n + 0 }' "$log")
    mapfile -t names < <(sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_/]*\.[A-Za-z0-9_/]*\)\([ ,].*\)\?$/\1/p' "$log" |
        sort -u)
    if [ "$status" = 0 ]; then
        summary_line "$stage" "passed: $passed tests ($seconds s)"
    elif [ ${#names[@]} -eq 0 ]; then
        summary_line "$stage" "FAILED: $passed tests passed, but ${note:-the run failed} ($seconds s); see $log"
    else
        summary_line "$stage" "FAILED: ${#names[@]} tests failed, $passed passed ($seconds s); see $log" \
            "${names[@]}"
    fi
}
