#!/bin/sh
# A stand-in for the render client the application image carries (keldrane-client/keldrane), for
# the road's job-bundle submission: the road puts it in the image's payload, the application
# copies it into its data directory and starts the copy. Each start appends
# "started <its own path> <arguments>" to $HOME/render-client-starts.txt and ends.
printf 'started %s %s\n' "$0" "$*" >> "$HOME/render-client-starts.txt"
