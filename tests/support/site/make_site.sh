#!/bin/bash
# Makes a small media site for end-to-end tests of the download driver.
# Usage: make_site.sh DIR     then: python3 serve.py DIR [PORT]
# Needs ffmpeg (libx264, libvpx-vp9, libopus). No network is used.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: make_site.sh DIR" >&2; exit 2; }
mkdir -p -- "$1"/{hls,dash}
cd -- "$1"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
src() { echo "-f lavfi -i testsrc2=size=$1:rate=25:duration=$2 -f lavfi -i sine=frequency=$3:sample_rate=48000:duration=$2"; }
X264="-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -sc_threshold 0"

ff $(src 320x180 4 440) $X264 -c:a aac -movflags +faststart clip.mp4
ff $(src 320x180 2 660) $X264 -c:a aac -movflags +faststart clip2.mp4
ff $(src 640x360 8 440) $X264 -b:v 2M -c:a aac -movflags +faststart big.mp4
ff $(src 320x180 2 550) -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus clip.webm
ff -f lavfi -i sine=frequency=330:duration=3 -c:a libmp3lame tone.mp3
ff -i clip.mp4 -frames:v 1 poster.jpg

# HLS: two muxed renditions (1280x720, 640x360), six segments each.
ff $(src 1280x720 6 440) -map 0:v -map 1:a -map 0:v -map 1:a $X264 -c:a aac -b:a 64k \
   -b:v:0 900k -s:v:1 640x360 -b:v:1 300k -f hls -hls_time 1 -hls_playlist_type vod \
   -var_stream_map "v:0,a:0 v:1,a:1" -master_pl_name master.m3u8 \
   -hls_segment_filename 'hls/r%v_%d.ts' 'hls/r%v.m3u8'

# HLS of one rendition in twenty segments of about 90 kB: long enough for a small volume to fill in its middle.
mkdir -p hls20
ff $(src 640x360 20 440) $X264 -b:v 600k -maxrate 600k -bufsize 600k -c:a aac -b:a 64k -f hls -hls_time 1 \
   -hls_playlist_type vod -hls_segment_filename 'hls20/s%d.ts' hls20/index.m3u8

# DASH: video-only formats 0 (1280x720) and 1 (640x360), audio-only format 2.
ff $(src 1280x720 6 440) -map 0:v -map 0:v -map 1:a $X264 -c:a aac -b:a 64k \
   -b:v:0 900k -s:v:1 640x360 -b:v:1 300k -f dash -seg_duration 1 -use_template 1 -use_timeline 1 \
   -adaptation_sets "id=0,streams=v id=1,streams=a" dash/manifest.mpd

printf 'WEBVTT\n\n00:00.500 --> 00:02.000\nHello world\n' > en.vtt
printf 'WEBVTT\n\n00:00.500 --> 00:02.000\nBonjour à tous\n' > fr.vtt

cat > page.html <<'E'
<!doctype html><html><head><meta charset="utf-8"><title>Test page</title></head><body>
<video controls poster="poster.jpg"><source src="clip.mp4" type="video/mp4">
<track kind="subtitles" srclang="en" label="English" src="en.vtt">
<track kind="subtitles" srclang="fr" label="French" src="fr.vtt"></video></body></html>
E
cat > hostile.html <<'E'
<!doctype html><html><head><meta charset="utf-8">
<title>-rf ../../x|y %(id)s %HOME% $(touch pwned) "q" &lt;b&gt;R&amp;D é</title></head>
<body><video src="clip.mp4"></video></body></html>
E
cat > two.html <<'E'
<!doctype html><html><head><title>Two videos</title></head>
<body><video src="clip.mp4"></video><video src="clip2.mp4"></video></body></html>
E
echo '<!doctype html><html><head><title>No media</title></head><body>Text only.</body></html>' > empty.html

# @BASE@ is replaced by the server with its own address. The third item repeats the first.
cat > feed.xml <<'E'
<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0"><channel><title>Test feed</title><description>Clips</description>
<item><title>First</title><enclosure url="@BASE@/clip.mp4" type="video/mp4"/></item>
<item><title>Second</title><enclosure url="@BASE@/clip2.mp4" type="video/mp4"/></item>
<item><title>First</title><enclosure url="@BASE@/clip.mp4" type="video/mp4"/></item>
</channel></rss>
E
