#!/usr/bin/env bash
# Renders the vector artwork in resources/artwork/ to the PNGs the plug-in embeds
# (resources/images/) at their exact pixel sizes and formats, then the contact sheet
# resources/artwork/contact-sheet.png.
#
# Needs: librsvg2-bin (rsvg-convert), imagemagick (convert, montage, identify) and the
# fonts: fonts-urw-base35 (Nimbus Sans, Nimbus Sans Narrow, URW Gothic) for the text in the
# SVGs, fonts-dejavu-core for the contact sheet's labels; tools/install-deps.sh --artwork
# installs them.
# The PNGs are committed, so a build never runs this.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
art=resources/artwork
out=resources/images

for tool in rsvg-convert convert montage identify fc-list; do
    command -v "$tool" >/dev/null || { echo "render-artwork: $tool missing (apt-get install librsvg2-bin imagemagick)" >&2; exit 1; }
done
# A missing face would silently fall back to another and change every caption.
for font in "Nimbus Sans:fonts-urw-base35" "Nimbus Sans Narrow:fonts-urw-base35" \
            "URW Gothic:fonts-urw-base35" "DejaVu Sans:fonts-dejavu-core"; do
    family=${font%%:*}
    [ -n "$(fc-list "$family")" ] || { echo "render-artwork: font \"$family\" missing (apt-get install ${font#*:})" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# render SVG PNG WIDTH HEIGHT FORMAT [COLOUR]
# FORMAT is PNG24 (8-bit RGB, no alpha) or PNG32 (8-bit RGBA). COLOUR, for the one-colour
# button glyphs, is given to the SVG as its currentColor and then written into every pixel,
# so antialiased edges keep the exact colour and differ only in alpha.
render() {
    local svg=$1 png=$2 width=$3 height=$4 format=$5 colour=${6:-}
    local style=() flatten=() tint=()
    if [ -n "$colour" ]; then
        echo "svg { color: $colour; }" > "$tmp/colour.css"
        style=(--stylesheet "$tmp/colour.css")
        tint=(-fill "$colour" -colorize 100)
    fi
    [ "$format" = PNG24 ] && flatten=(-background black -alpha remove -alpha off)
    rsvg-convert "${style[@]}" --width "$width" --height "$height" "$art/$svg" --output "$tmp/raw.png"
    # -strip and the excluded chunks keep the bytes the same from one run to the next.
    convert "$tmp/raw.png" "${flatten[@]}" "${tint[@]}" -strip -define png:exclude-chunks=date,time "$format:$out/$png"
    local size
    size=$(identify -format "%w x %h" "$out/$png")
    [ "$size" = "$width x $height" ] || { echo "render-artwork: $png is $size, wanted $width x $height" >&2; exit 1; }
    echo "$out/$png  $size  $format"
}

render background.svg   background.png   2326  386 PNG24
render menu_strip.svg   menu_strip.png   2326   98 PNG24
render knob.svg         knob.png          170  170 PNG32
render destroy_off.svg  destroy_off.png   107   64 PNG32
render destroy_on.svg   destroy_on.png    107   64 PNG32
render info_picture.svg info_picture.png 1088 1348 PNG32

# Menu bar buttons in index order: role, width, height, normal colour. The first four
# stand on the strip's black ground, the rest on its violet panels; pressed is always green.
violet='#6544af'
black='#000000'
pressed='#00ff00'
buttons=(
    "power     22 22 $violet"
    "home      41 41 $violet"
    "info      16 41 $violet"
    "manuals   51 41 $violet"
    "load      40 41 $black"
    "presets   40 41 $black"
    "previous  26 41 $black"
    "next      26 41 $black"
    "save      41 41 $black"
    "delete    32 41 $black"
    "a         34 33 $black"
    "copy      35 33 $black"
    "b         24 33 $black"
)
for entry in "${buttons[@]}"; do
    read -r role width height normal <<<"$entry"
    render "button_$role.svg" "button_${role}_normal.png" "$width" "$height" PNG32 "$normal"
    render "button_$role.svg" "button_${role}_down.png"   "$width" "$height" PNG32 "$pressed"
done

# Contact sheet on mid grey, so transparent parts show: the two wide strips at full size,
# the single pictures shrunk to fit 420 px, the buttons at twice their size.
label_font=(-font DejaVu-Sans -pointsize 13 -fill black)
montage "${label_font[@]}" -label '%f' "$out/background.png" "$out/menu_strip.png" \
    -tile 1x -geometry +16+10 -background '#808080' "$tmp/wide.png"
montage "${label_font[@]}" -label '%f' "$out/knob.png" "$out/destroy_off.png" "$out/destroy_on.png" "$out/info_picture.png" \
    -tile 4x -geometry '420x420>+16+10' -background '#808080' "$tmp/pictures.png"
mkdir "$tmp/buttons"
for entry in "${buttons[@]}"; do
    read -r role _ <<<"$entry"
    for state in normal down; do
        convert "$out/button_${role}_$state.png" -filter point -resize 200% "$tmp/buttons/button_${role}_$state.png"
    done
done
button_files=()
for state in normal down; do
    for entry in "${buttons[@]}"; do
        read -r role _ <<<"$entry"
        button_files+=("$tmp/buttons/button_${role}_$state.png")
    done
done
montage "${label_font[@]}" -pointsize 11 -label '%f' "${button_files[@]}" \
    -tile 13x -geometry '170x90+4+8' -background '#808080' "$tmp/buttons.png"
convert -background '#808080' "$tmp/wide.png" "$tmp/pictures.png" "$tmp/buttons.png" -gravity west -append \
    -strip -define png:exclude-chunks=date,time "PNG24:$art/contact-sheet.png"
echo "$art/contact-sheet.png"
