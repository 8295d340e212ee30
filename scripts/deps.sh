#!/usr/bin/env bash
# Installs the Debian packages and generates the locales that building and testing Nimbrel
# needs. Idempotent: when everything is already there it asks apt nothing and returns at once.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache mold
  # libraries: codecs, crypto, pixels, text
  libmbedtls-dev zlib1g-dev libzstd-dev libjpeg62-turbo-dev libpng-dev libpixman-1-dev
  libopus-dev libspeexdsp-dev libicu-dev locales
  # libraries: the desktop's sound server (PulseAudio, or PipeWire's PulseAudio socket)
  libpulse-dev
  # libraries: the X11 desktop (capture, input, cursor, monitors, clipboard, screen saver)
  libx11-dev libxext-dev libxtst-dev libxdamage-dev libxfixes-dev libxrandr-dev
  libx11-xcb-dev libxcb-shm0-dev libxss-dev libxi-dev
  # the user interface (GTK 3 with Pango and cairo) and the font its pixel-exact tests pin
  libgtk-3-dev libcairo2-dev fonts-dejavu-core
  # libraries: system services, accounts, access lists, proxy scripts
  libsystemd-dev libpam0g-dev libacl1-dev libpacparser-dev
  # elevation ("runas"): pkexec, which asks polkit (declined where no agent answers)
  pkexec
  # tests and benchmarks: frameworks and the Python the peers run on
  libgtest-dev libgmock-dev libbenchmark-dev python3
  # peers that check our formats and protocols: crypto and TLS, STUN, zstd and JPEG, images,
  # XML, JavaScript, translation catalogues, packet dissection, SCTP, RFB viewers
  openssl gnutls-bin python3-cryptography python3-aioice python3-zstandard zstd
  libjpeg-turbo-progs python3-pil libxml2-utils nodejs gettext tshark libusrsctp-dev
  libvncserver-dev
  # the independent RTP, RTCP and SDP implementations the media library is checked against
  python3-aiortc python3-gi gir1.2-gst-plugins-base-1.0
  # the audio peers: a sound server with a null sink, the reference resampler, and GStreamer's
  # RTP depayloaders and Opus decoder
  pulseaudio sox gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # the system the tests set up: network namespaces, access lists, a private message bus and
  # the notification daemon the system notifications are tested against
  iproute2 acl dbus-daemon python3-dbus python3-dbusmock
  # the X11 desktop the agent's tests run on: server, input, root window, layouts, properties;
  # and its other clients: clipboard and on-screen keyboard stand-in; the compositing manager
  # that translucent overlays (annotation) need; the window manager the toolkit's dialogs are
  # tested under
  xvfb xdotool x11-xserver-utils x11-xkb-utils x11-utils xclip xterm xcompmgr openbox
  # the accessibility bus and registry, and the library screen readers read the dialogs through
  at-spi2-core python3-pyatspi
  # proxies the tunnels are tested against, and the reference the PAC worker's answers are
  # checked against
  microsocks tinyproxy dante-server python3-pacparser
  # the sanitizer build and scripts/fuzz.sh (clang with its sanitizer runtimes and libFuzzer,
  # llvm-symbolizer for their reports) and scripts/format.sh
  clang libclang-rt-14-dev llvm clang-format
)

# One list: a package added a second time (under another purpose) is a mistake to mend here.
twice=$(printf '%s\n' "${packages[@]}" | sort | uniq -d)
if [[ -n $twice ]]; then
  echo "scripts/deps.sh lists more than once:" $twice >&2
  exit 1
fi

# With "bench": also the open RFB servers, the Opus encoder and the kernel-TCP reference
# (iperf3) that scripts/bench.sh measures Nimbrel against, and the SSH server whose scp the
# whole-program file transfer is measured against.
if [[ ${1:-} == bench ]]; then
  packages+=(x11vnc tigervnc-scraping-server opus-tools iperf3 openssh-server)
fi

# The locales the localisation tests switch between (UTF-8 forms only).
locales=(en_US de_DE es_ES fr_FR pt_BR)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ $(id -u) -ne 0 ]]; then
  sudo=sudo
else
  sudo=
fi

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Generates the missing locales; `locale -a` lists "de_DE.utf8" for "de_DE.UTF-8".
have=$(locale -a 2>/dev/null || true)
gen=()
for l in "${locales[@]}"; do
  grep -qx "$l.utf8" <<<"$have" || gen+=("$l")
done
if [[ ${#gen[@]} -gt 0 ]]; then
  echo "Generating locales: ${gen[*]}"
  for l in "${gen[@]}"; do
    grep -qx "$l.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null ||
      echo "$l.UTF-8 UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
  done
  $sudo locale-gen >/dev/null
fi
