#!/usr/bin/env python3
"""Writes the seed inputs of the targets whose inputs are split into fields
by FuzzedDataProvider: strings are read from the front (a backslash and any other byte end
one), numbers and choices from the back, most significant byte first, and the body or
message is what is left in the middle. Run it after changing how a target reads its input:

    fuzz/make_seeds.py     rewrites the named seeds of ipc_request, post_message, page_origin
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
# FixedKey() of fuzz/bridge_shell.h in Z85.
KEY = b'11l(:M+qnYd]pwSZVkXN'


def text(value):
    return value.replace(b'\\', b'\\\\') + b'\\\x00'


def u32(value):
    return list(value.to_bytes(4, 'big'))


def i64(value):
    return list(((value + 2**63) % 2**64).to_bytes(8, 'big'))


def write(target, name, front, middle, choices):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as out:
        out.write(front + middle + bytes(reversed(choices)))


FORMS = {'right': 0, 'absent': 7, 'fuzzed': 8, 'other case': 9, 'variant': 10}


def ipc(name, path=b'', body=b'{}', gone=False, queued=None, method=0, content_type=0,
        key=None, origin=('right', 0), callback=('right', 11), error=('right', 12),
        channel_id=None):
    """ipc_request: see MakeRequest() in ipc_request_fuzzer.cpp for the order of fields."""
    choices = [31 if gone else 0]
    if queued:
        choices += [7, queued[0]]
        front = text(queued[1])
    else:
        choices += [0, 0]
        front = text(b'')
    choices += [method, 0]  # a path of the fuzzer's own, not one from the list
    front += text(path)
    choices += [0]  # "http://ipc.localhost/" in front of it
    choices += [FORMS['right'], content_type]
    choices += [FORMS['right']] if key is None else [FORMS['variant'], key]
    choices += [FORMS[origin[0]]] + ([origin[1]] if origin[0] != 'absent' else [])
    for form, value in (callback, error):
        choices += [FORMS[form]] + (u32(value) if form == 'right' else i64(value))
    choices += [0] if channel_id is None else [1, 1, channel_id]
    choices += [0, 0]  # no extra headers, no rotation
    write('ipc_request', name, front, body, choices)


def post_message(name, message, source):
    """post_message, a raw message from one of the listed sources (kSources)."""
    write('post_message', name, b'', message, [0, 1, source])


def answer(name, json_text, padding=0, callback=5):
    """post_message, the answer-script writer on a JSON text (padding 1 or 2: made large)."""
    write('post_message', name, b'', json_text, [2] + u32(callback) + [padding])


ipc('window_command', b'plugin%3Awindow%7Cinternal_toggle_maximize')
ipc('app_command_from_site', b'greet')
ipc('app_command_from_elsewhere', b'greet', origin=('right', 4))
ipc('repaired_command', b'plugin:%E2%82%AC%FF|x?query#frag')
ipc('channel_fetch_finds_data', b'plugin%3A__TRUSS_CHANNEL__%7Cfetch', queued=(7, b'bytes'),
    channel_id=7)
ipc('channel_fetch_without_id', b'plugin%3A__TRUSS_CHANNEL__%7Cfetch')
ipc('preflight', b'anything', method=5)
ipc('get', b'anything', method=6)
ipc('closed_web_view', b'plugin%3Awindow%7Cclose', gone=True)
ipc('wrong_key', b'plugin%3Awindow%7Cclose', key=1)
ipc('missing_origin', b'plugin%3Awindow%7Cclose', origin=('absent',))
ipc('opaque_origin', b'plugin%3Awindow%7Cclose', origin=('right', 6))
ipc('negative_callback', b'plugin%3Awindow%7Cclose', callback=('variant', -1))
ipc('json_with_charset', b'plugin%3Awindow%7Cclose', content_type=3)
ipc('bytes_body', b'plugin%3Awindow%7Cclose', body=b'\x00\x01\xff', content_type=1)
ipc('bad_json_body', b'plugin%3Awindow%7Cclose', body=b'{"a":')
# Large bodies, so that a run reaches sizes where reading time that grows faster than the
# body shows as a time-out: sibling objects, and arrays left open.
LARGE = 256 * 1024
ipc('large_body', b'plugin%3Awindow%7Cclose',
    body=b'{' + b''.join(b'"%d":{},' % i for i in range(LARGE // 10)) + b'"end":0}')
ipc('large_unclosed_body', b'plugin%3Awindow%7Cclose', body=b'[' * LARGE, key=1)

def page(name, prefix, url, key):
    """page_origin: one of kUrlPrefixes, the rest of the page URL, then the command key."""
    write('page_origin', name, text(url), key, [prefix])


page('site_page', 1, b'/course/1?x#y', b'plugin:window|internal_toggle_maximize')
page('site_other_port', 2, b'8443/', b'plugin:__TRUSS_CHANNEL__|fetch')
page('internal_host_any_port', 3, b':8443/x', b'greet')
page('remote', 4, b'login.example.org/', b'app_command')
page('port_overflow', 3, b':99999/', b'plugin:')
page('encoded_host', 4, b'%41PP.valdenne.com/', b'plugin:a|b|c')
page('extra_scheme_host', 6, b'/x', b'plugin:__TRUSS_CHANNEL__|fetch|x')
page('upper_case', 7, b':443/', b'PLUGIN:window|close')

CALL = (b'{"cmd":"%s","callback":1,"error":2,"payload":{"a":[1,"x"]},'
        b'"options":{"headers":{"Truss-Channel-Id":"7"},"customProtocolIpcBlocked":true},'
        b'"__TRUSS_KEY__":"' + KEY + b'"}')
post_message('window_command', CALL % b'plugin:window|internal_toggle_maximize', 0)
post_message('channel_fetch', CALL % b'plugin:__TRUSS_CHANNEL__|fetch', 0)
post_message('app_command_from_elsewhere', CALL % b'greet', 3)
post_message('hostile_command', CALL % b"')); alert(1); ('\\u2028</script>", 2)
post_message('wrong_key', CALL.replace(KEY, KEY[:-1]) % b'plugin:window|close', 0)
post_message('missing_cmd', b'{"callback":1,"error":2,"payload":null,"__TRUSS_KEY__":"k"}', 0)
post_message('member_twice', b'{"cmd":"a","cmd":"b","callback":1,"error":2,"payload":0,'
             b'"__TRUSS_KEY__":"k"}', 0)
post_message('not_json', b"{'cmd': 1}", 1)
post_message('source_no_url', CALL % b'greet', 6)
post_message('large_payload', (CALL % b'greet').replace(
    b'"payload":{"a":[1,"x"]}',
    b'"payload":{' + b''.join(b'"%d":{},' % i for i in range(LARGE // 10)) + b'"end":[{}]}'), 0)
post_message('large_unclosed', b'{"cmd":"a","payload":' + b'[' * LARGE, 0)
answer('string_data', b'"\') + x + (\'\\u2028 \xe2\x80\xa8 </script>"')
answer('large_array', b'["\'\\\\ \xe2\x80\xa9", {"k": null}]', padding=1)
answer('large_object', b'{"a": "\\\'"}', padding=2)
answer('proto_member', b'{"__proto__": {"x": 1}, "__proto__": 2}')
answer('escaped_proto_member', b'[{"\\u005f_proto__": []}]')
