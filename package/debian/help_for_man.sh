#!/bin/sh
# Runs $WEBCRAFT_MAN_PROGRAM with the arguments given, for help2man, which
# takes the synopsis from a first line that begins "Usage:".
"$WEBCRAFT_MAN_PROGRAM" "$@" | sed '1s/^usage:/Usage:/'
