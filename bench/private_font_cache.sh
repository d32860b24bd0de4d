# Sourced by the address-space checks, after they made "$dir". Under a tight limit fontconfig can't map its caches
# and its scan finds no font; as root it would write that empty scan over the machine's cache, which every later
# program reads. What it writes here goes to this run's folder instead.
mkdir -p "$dir/fontconfig" || exit 1
printf '<?xml version="1.0"?>\n<fontconfig><cachedir>%s</cachedir><include>/etc/fonts/fonts.conf</include></fontconfig>\n' \
  "$dir/fontconfig" >"$dir/fonts.conf" || exit 1
FONTCONFIG_FILE="$dir/fonts.conf"
export FONTCONFIG_FILE
