#!/usr/bin/env bash
# Writes into DIR the profiles that a web server writes for typical requests
# of the gateway programs, each naming its output and content files in DIR:
# typical.ini (sample's greeting page), 100k.ini and 1m.ini (the same with a
# large urlencoded form), pizza.ini (an order), varview.ini (its form page,
# with an external field in note.txt and a huge one). bench/startup.sh
# times the programs on them, and cmake/gateway_layout.py lays out the
# programs' code by what they run.
#   profiles.sh DIR
set -euo pipefail
dir=$1

# The profile that the server writes for a browser's request of the
# greeting page, with `method` and `path` for its request line.
request() {
  local method=$1 path=$2
  cat <<PROFILE
[CGI]
Request Protocol=HTTP/1.0
Request Method=$method
Executable Path=$path
Logical Path=/hello
Physical Path=$dir/hello
Query String=
Server Software=webcraft-bench
Server Name=localhost
Server Port=8080
Server Admin=admin@example.com
CGI Version=CGI/1.3a (Win)
Remote Host=127.0.0.1
Remote Address=127.0.0.1
Referer=http://localhost/index.htm
Content Length=0

[System]
Output File=$dir/response.out
GMT Offset=-18000
Content File=$dir/request.content
Debug Mode=No

[Accept]
text/html=Yes
image/gif=Yes
*/*=q=0.8

[Extra Headers]
Host=localhost:8080
User-Agent=Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0
Accept-Language=en-GB,en;q=0.5
Accept-Encoding=gzip, deflate
PROFILE
}

# A form of fields with 200-character values, as a large urlencoded POST
# leaves in the profile, up to `bytes` in all.
large_form() {
  local bytes=$1
  echo "[Form Literal]"
  awk -v bytes="$bytes" 'BEGIN {
    value = sprintf("%200s", ""); gsub(/ /, "v", value)
    for (i = 0; total < bytes; ++i) {
      line = "field" i "=" value; print line; total += length(line) + 1
    }
  }'
}

request GET /cgi-win/sample.exe > "$dir/typical.ini"
{ request POST /cgi-win/sample.exe; large_form 100000; } > "$dir/100k.ini"
{ request POST /cgi-win/sample.exe; large_form 1000000; } > "$dir/1m.ini"
{ request POST /cgi-win/pizza.exe; cat <<FORM
[Form Literal]
name=Ada Lovelace
address=12 St James's Square
phone=555-0100
city=London
topping=Pepperoni
topping_1=Mushrooms
FORM
} > "$dir/pizza.ini"
printf 'two\r\nlines' > "$dir/note.txt"
{ request POST /cgi-win/varview.exe | sed 's|^Logical Path=.*|Logical Path=/form|'
  cat <<FORM
[Form Literal]
name=Ada & <Lovelace>
[Form External]
note=$dir/note.txt 10
[Form Huge]
upload=100 70000
FORM
} > "$dir/varview.ini"
