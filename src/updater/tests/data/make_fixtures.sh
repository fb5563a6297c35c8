#!/bin/sh
# Makes the signed update fixtures with Debian's minisign (run from this directory). The key has no
# password; it signs test packages only. The "AppImage" is a small file with the ELF magic and the
# AppImage type-2 mark at offset 8, which is all the installer looks at.
set -eu
[ -f test.key ] || minisign -G -W -f -p test.pub -s test.key
printf '\177ELF\002\001\001\000AI\002\000\000\000\000\000new version 1.4.0\n' > new.AppImage
minisign -S -s test.key -m new.AppImage -x new.AppImage.sig -t "timestamp:1765000000	file:new.AppImage	hashed"
minisign -S -l -s test.key -m new.AppImage -x new.AppImage.legacy.sig -t "timestamp:1765000000	file:new.AppImage"
mkdir -p pkg && cp new.AppImage pkg/keldrane-deriz-oreviro.AppImage
tar -C pkg -czf new.AppImage.tar.gz --owner=0 --group=0 --mtime=@1765000000 keldrane-deriz-oreviro.AppImage
rm -r pkg
minisign -S -s test.key -m new.AppImage.tar.gz -x new.AppImage.tar.gz.sig -t "timestamp:1765000000	file:new.AppImage.tar.gz	hashed"
# A second key, whose signatures the updater must refuse.
[ -f other.key ] || minisign -G -W -f -p other.pub -s other.key
minisign -S -s other.key -m new.AppImage -x new.AppImage.other.sig -t "timestamp:1765000000	file:new.AppImage	hashed"
# Archives whose entry names a path outside the target: a ".." component, and an absolute name.
mkdir -p pkg && cp new.AppImage pkg/keldrane-deriz-oreviro.AppImage
tar -C pkg -czf escape-dotdot.tar.gz -P --owner=0 --group=0 --mtime=@1765000000 \
  --transform 's|^|../|' keldrane-deriz-oreviro.AppImage
tar -C pkg -czf escape-absolute.tar.gz -P --owner=0 --group=0 --mtime=@1765000000 \
  --transform 's|^|/tmp/|' keldrane-deriz-oreviro.AppImage
rm -r pkg
minisign -S -s test.key -m escape-dotdot.tar.gz -x escape-dotdot.tar.gz.sig -t "timestamp:1765000000	file:escape-dotdot.tar.gz	hashed"
