#!/bin/sh
# Describes this machine for a crash report.
echo "No system description available."
