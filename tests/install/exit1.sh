#!/bin/sh
# A payload for run tests: leaves ran.txt in its working folder, ends with 1.
echo ran > ran.txt
exit 1
