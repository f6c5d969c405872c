#!/bin/sh
# Strips a program as Debian's own packaging does: symbols, and the compiler's
# notes that a package has no use for.
exec strip --remove-section=.comment --remove-section=.note "$@"
