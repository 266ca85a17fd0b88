#!/usr/bin/env python3
"""Reads bridge frames with Python's own protobuf runtime and checks them.

With four arguments: the frames that bridge_frames_writer wrote, every field
of every message against values written here by hand. With a fifth, the
test server's log: the frames that bridge_stream_writer took from a
QLXInstance connected to that server, every data message against the
records the log says the server sent.

Independent of the library: the schema is compiled anew with protoc for
Python's own protobuf runtime, and each frame head ([int32 body length]
[int32 message id], little-endian) is read with struct.

usage: check_bridge_frames.py PROTOC SCHEMA_DIR OUT_DIR FRAMES_FILE [SERVER_LOG]
"""
import collections
import importlib
import json
import os
import struct
import subprocess
import sys

GBK_NAME = b"\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0"
SHARE_INFO = {"nType": 0x20, "chCode": "600000", "chName": GBK_NAME}


def trade(time, index, price, volume, turnover, bs_flag, kind, function, ask, bid):
    return {"szKoraCode": "600000.SH", "szCode": "600000", "nActionDay": 20240104,
            "nTime": time, "nIndex": index, "nPrice": price, "nVolume": volume,
            "nTurnover": turnover, "nBSFlag": ord(bs_flag), "chOrderKind": kind,
            "chFunctionCode": function, "nAskOrder": ask, "nBidOrder": bid,
            "code_info": SHARE_INFO}


def queue_side(time, side, price, orders, volumes):
    return {"szKoraCode": "600000.SH", "szCode": "600000", "nActionDay": 20240104,
            "nTime": time, "nSide": ord(side), "nPrice": price, "nOrders": orders,
            "nABItems": len(volumes), "nABVolume": volumes, "code_info": SHARE_INFO}


# (message id, message type, fields) of each frame, in order.
EXPECTED = [
    (-98, "SYSConnectResult", {
        "szIp": "10.0.0.8", "szPort": "9100", "szUser": "user", "szPwd": "secret",
        "nConnResult": 1, "nConnectionID": 42}),
    (-91, "MarketData", {
        "szKoraCode": "600000.SH", "szCode": "600000", "nActionDay": 20240105,
        "nTradingDay": 20240104, "nTime": 93000500, "nStatus": -16,
        "nPreClose": 101000, "nOpen": 102000, "nHigh": 105000, "nLow": 99000,
        "nMatch": 103500,
        "nAskPrice": [103600 + 100 * i for i in range(10)],
        "nAskVol": [1000 + i for i in range(10)],  # low 32 bits of 2^32 + 1000 + i
        "nBidPrice": [103400 - 100 * i for i in range(10)],
        "nBidVol": [2000 + i for i in range(10)],
        "nNumTrades": 4321, "iVolume": 9876543210, "iTurnover": 123456789012,
        "nTotalBidVol": 5555555555, "nTotalAskVol": 4444444444,
        "nWeightedAvgBidPrice": 103000, "nWeightedAvgAskPrice": 104000,
        "nIOPV": 22, "nYieldToMaturity": 0, "nHighLimited": 111100, "nLowLimited": 90900,
        "chPrefix": "ETFX", "nSyl1": 11, "nSyl2": 22, "nSD2": 0,
        "code_info": SHARE_INFO}),
    (-89, "TransactionData", {"step_TransactionData": [
        trade(93001250, 40, 123456, 300, 3703, "B", "0", "F", 501, 502),
        trade(93002000, 41, 11600, 100, 116, "S", "\0", "C", 503, 504),
        trade(140000999, 42, 123400, 1000, 12340, " ", "1", "0", 505, 506)]}),
    (-88, "OrderQueueData", {"step_OrderQueueData": [
        queue_side(93000500, "A", 103600, 70, [100 + i for i in range(50)]),
        queue_side(92950000, "B", 103400, 3, [300, 400, 500])]}),
    (-90, "FutureData", {
        "szKoraCode": "10004567.SH", "szCode": "10004567", "nActionDay": 20240105,
        "nTradingDay": 20240104, "nTime": 93100000, "nStatus": ord("O"),
        "iPreOpenInterest": -5, "nPreClose": 3500000, "nPreSettlePrice": 3499000,
        "nOpen": 3501000, "nHigh": 3550000, "nLow": 3490000, "nMatch": 3520200,
        "iVolume": 45678, "iTurnover": 4567800000000, "iOpenInterest": 123456,
        "nClose": 3520200, "nSettlePrice": 3520000, "nHighLimited": 3850000,
        "nLowLimited": 3150000, "nPreDelta": 7, "nCurrDelta": -3,
        "nAskPrice": [3520400, 3520600, 3520800, 3521000, 3521200],
        "nAskVol": [10, 11, 12, 13, 14],
        "nBidPrice": [3520000, 3519800, 3519600, 3519400, 3519200],
        "nBidVol": [20, 21, 22, 23, 24],
        "nAuctionPrice": 3505000, "nAuctionQty": 12, "nAvgPrice": 3515000,
        "code_info": {
            "nType": 0x90, "chCode": "10004567",
            "chName": b"50ETF\xB9\xBA" b"3\xD4\xC2" b"2500",
            "ex_code_info": {
                "ch_contractID": "510050C2403M02500A01",
                "sz_underlying_securityID": "510050",
                "ch_underlying_type": ord("E"), "ch_option_type": ord("A"),
                "ch_callOrPut": ord("C"), "ch_priceLimitType": -50,
                "contractMultiplierUnit": 10000, "nExercisePrice": 25000,
                "nStartDate": 20230701, "nEndDate": 20240327,
                "nExerciseDate": 20240328, "nExpireDate": 20240329}}}),
    (-85, "BBQBidData", {
        "szKoraCode": "220210.BBQ", "nActionDay": 20240103, "nTime": 103000007,
        "chSource": "S", "nBidPrice": 1015000, "nBidVolume": 50000000000,
        "chBidPriceStatus": "1", "chIsBid": "Y", "chBidSpecialFlag": "N", "chBidStatus": "A",
        "nOfrPrice": 1016000, "nOfrVolume": 60000000000,
        "chOfrPriceStatus": "2", "chIsOfr": "N", "chOfrSpecialFlag": "Y", "chOfrStatus": "B"}),
    (-93, "SYSHeartBeat", {}),
]


def compare(message, expected, path, problems):
    """Every expected field has its value, and no other field is set."""
    present = {field.name for field, _ in message.ListFields()}
    for extra in sorted(present - set(expected)):
        problems.append("%s.%s is set but not expected" % (path, extra))
    for name, want in expected.items():
        where = "%s.%s" % (path, name)
        value = getattr(message, name)
        if isinstance(want, dict):
            if not message.HasField(name):
                problems.append("%s is missing" % where)
            else:
                compare(value, want, where, problems)
        elif isinstance(want, list) and want and isinstance(want[0], dict):
            if len(value) != len(want):
                problems.append("%s has %d entries, expected %d" % (where, len(value), len(want)))
            for i, (item, item_want) in enumerate(zip(value, want)):
                compare(item, item_want, "%s[%d]" % (where, i), problems)
        elif isinstance(want, list):
            if list(value) != want:
                problems.append("%s is %r, expected %r" % (where, list(value), want))
        elif name not in present:
            problems.append("%s is missing" % where)
        elif value != want:
            problems.append("%s is %r, expected %r" % (where, value, want))


def compile_schema(protoc, schema_dir, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    subprocess.run([protoc, "--python_out=" + out_dir, "-I", schema_dir,
                    schema_dir + "/QLXAPIMsgs.proto"], check=True)
    sys.path.insert(0, out_dir)
    return importlib.import_module("QLXAPIMsgs_pb2")


def read_frames(frames_file):
    """(message id, body) of every frame, and the bytes after the last whole one."""
    with open(frames_file, "rb") as f:
        data = f.read()
    frames = []
    pos = 0
    while pos + 8 <= len(data):
        body_length, message_id = struct.unpack_from("<ii", data, pos)
        if body_length < 0 or pos + 8 + body_length > len(data):
            break
        frames.append((message_id, data[pos + 8:pos + 8 + body_length]))
        pos += 8 + body_length
    return frames, len(data) - pos


def check_written(messages, frames_file):
    frames, rest = read_frames(frames_file)
    problems = []
    for number, (want_id, type_name, fields) in enumerate(EXPECTED):
        if number >= len(frames):
            problems.append("frame %d is missing" % number)
            break
        message_id, body = frames[number]
        if message_id != want_id:
            problems.append("frame %d: id %d; expected id %d" % (number, message_id, want_id))
            continue
        message = getattr(messages, type_name)()
        message.ParseFromString(body)
        if not message.IsInitialized():
            problems.append("frame %d: required fields unset" % number)
        compare(message, fields, type_name, problems)
        print("frame %d: id %d, %s, %d body bytes" % (number, message_id, type_name, len(body)))
    if len(frames) > len(EXPECTED) or rest:
        problems.append("%d frames and %d bytes after the last expected frame"
                        % (len(frames) - len(EXPECTED), rest))
    return problems


# --- The frames of a QLXInstance against the test server's log. ---

TYPES = {-99: "SYSDisConnectNetWork", -98: "SYSConnectResult", -97: "SYSLoginResult",
         -96: "SYSCodeTableResult", -93: "SYSHeartBeat", -92: "IndexData", -91: "MarketData",
         -90: "FutureData", -89: "TransactionData", -88: "OrderQueueData", -87: "OrderData",
         -86: "BBQTransactionData", -85: "BBQBidData"}
GBK_CODE_TABLES_RECEIVED = "完成代码表接收!".encode("gbk")
TRADING_DAY = 20261211  # the test server's date
LEVELS = 10


def log_bytes(text):
    """A log string as the bytes it stands for (one byte a character)."""
    return text.encode("latin-1")


def time_mark(seconds, ms):
    return ((seconds // 3600) * 10000 + (seconds // 60 % 60) * 100 + seconds % 60) * 1000 + ms


def seconds_of(mark):
    s = mark // 1000
    return s // 10000 * 3600 + s // 100 % 100 * 60 + s % 100


def padded(values, n=LEVELS):
    return tuple(list(values) + [0] * (n - len(values)))


def quote_of_log(record):
    day = record["date"] or TRADING_DAY
    head = (day, TRADING_DAY, record["time"], record["pre_close"], record["open"],
            record["high"], record["low"], record["match"], record["volume"], record["turnover"])
    if "zdp" in record:  # an index
        return head
    return head + (record["high_limit"], record["low_limit"], record["trades"],
                   padded(record["ask_px"]), padded(record["ask_vol"]),
                   padded(record["bid_px"]), padded(record["bid_vol"]))


def queue_side_of_log(side, seconds, price, orders, detail, security_mark):
    ms = security_mark % 1000 if seconds == seconds_of(security_mark) else 0
    items = min(max(orders, 0), 50)
    return (side, time_mark(seconds, ms), price, orders, items, tuple(detail[:items]))


def expected_stream(log_lines):
    """What a host must receive, by kind and exchange-suffixed code."""
    sent = [r for r in log_lines if r.get("ev") == "record" and r.get("srv") == 0
            and r.get("conn") == 1]
    want = collections.defaultdict(lambda: collections.defaultdict(list))
    state, mark = {}, {}
    for i, r in enumerate(sent):
        kind = r["kind"]
        code = r.get("code", "") + "." + r["market"].split("-")[0]
        if kind == "snapshot":
            state[code] = quote_of_log(r)
            mark[code] = r["time"]
            want["quote"][code].append(state[code])
        elif kind == "flags":
            want["quote"][code].append(state[code])
        elif kind == "transactions":
            # The log shows the stream's trade flag 1 as "B", 2 as "S" and
            # 0 as ""; nBSFlag is "B", "S" or a space.
            flags = {"B": "B", "S": "S"}
            for k, t in enumerate(r["items"]):
                want["transaction"][code].append(
                    (r["first"] + k, TRADING_DAY, t["time"], t["price"], t["volume"],
                     t["volume"] * t["price"] // 10000, flags.get(t["flag"], " "),
                     t["ask_order"], t["bid_order"]))
        elif kind == "orders":
            for o in r["items"]:
                want["order"][code].append(
                    (TRADING_DAY, o["time"], o["order"], o["price"], o["volume"],
                     log_bytes(o["kind"]) or b"\0", log_bytes(o["function"]) or b"\0"))
        elif kind == "order_queue":
            # Delivered with the security's snapshot when one follows it.
            security_mark = mark.get(code, 0)
            for later in sent[i + 1:]:
                if later["market"] != r["market"]:
                    continue
                if later["kind"] == "snapshot" and later.get("code") == r.get("code"):
                    security_mark = later["time"]
                break
            want["queue"][code].append({
                "A": queue_side_of_log("A", r["ask_time"], r["ask_price"], r["ask_orders"],
                                       r["ask_detail"], security_mark),
                "B": queue_side_of_log("B", r["bid_time"], r["bid_price"], r["bid_orders"],
                                       r["bid_detail"], security_mark)})
    return want


def quote_of_message(m, is_index):
    head = (m.nActionDay, m.nTradingDay, m.nTime, m.nPreCloseIndex if is_index else m.nPreClose,
            m.nOpenIndex if is_index else m.nOpen, m.nHighIndex if is_index else m.nHigh,
            m.nLowIndex if is_index else m.nLow, m.nLastIndex if is_index else m.nMatch,
            m.iTotalVolume if is_index else m.iVolume, m.iTurnover)
    if is_index:
        return head
    return head + (m.nHighLimited, m.nLowLimited, m.nNumTrades, tuple(m.nAskPrice),
                   tuple(m.nAskVol), tuple(m.nBidPrice), tuple(m.nBidVol))


def check_stream(messages, frames_file, server_log):
    with open(server_log, encoding="ascii") as f:
        log_lines = [json.loads(line) for line in f if line.strip()]
    want = expected_stream(log_lines)
    got = collections.defaultdict(lambda: collections.defaultdict(list))
    problems = []
    frames, rest = read_frames(frames_file)
    if rest:
        problems.append("%d bytes after the last whole frame" % rest)
    for number, (message_id, body) in enumerate(frames):
        if message_id not in TYPES:
            problems.append("frame %d: id %d of no message" % (number, message_id))
            continue
        message = getattr(messages, TYPES[message_id])()
        message.ParseFromString(body)
        if not message.IsInitialized():
            problems.append("frame %d (%s): required fields unset" % (number, TYPES[message_id]))
        if message.ByteSize() != len(body):
            problems.append("frame %d (%s): %d body bytes, the message %d"
                            % (number, TYPES[message_id], len(body), message.ByteSize()))
        if message_id in (-91, -92):
            got["quote"][message.szKoraCode].append(quote_of_message(message, message_id == -92))
        elif message_id == -89:
            for t in message.step_TransactionData:
                got["transaction"][t.szKoraCode].append(
                    (t.nIndex, t.nActionDay, t.nTime, t.nPrice, t.nVolume, t.nTurnover,
                     chr(t.nBSFlag), t.nAskOrder, t.nBidOrder))
        elif message_id == -87:
            for o in message.step_OrderData:
                got["order"][o.szKoraCode].append(
                    (o.nActionDay, o.nTime, o.nOrder, o.nPrice, o.nVolume,
                     log_bytes(o.chOrderKind), log_bytes(o.chFunctionCode)))
        elif message_id == -88 and len(message.step_OrderQueueData):
            sides = {}
            for q in message.step_OrderQueueData:
                sides[chr(q.nSide)] = (chr(q.nSide), q.nTime, q.nPrice, q.nOrders, q.nABItems,
                                       tuple(q.nABVolume))
            got["queue"][message.step_OrderQueueData[0].szKoraCode].append(sides)

    # The connect, login and code-table results come first.
    ids = [message_id for message_id, _ in frames]
    if ids[:3] != [-98, -97, -96]:
        problems.append("the first frames are %r" % ids[:3])
    else:
        connect = messages.SYSConnectResult.FromString(frames[0][1])
        if connect.nConnResult != 1 or connect.nConnectionID != 0:
            problems.append("connect result %s" % connect)
        tables = messages.SYSCodeTableResult.FromString(frames[2][1])
        counts = dict(zip(tables.szMarket, tables.nCodeCount))
        if not tables.szInfo.startswith(GBK_CODE_TABLES_RECEIVED + b"\0") and \
                tables.szInfo != GBK_CODE_TABLES_RECEIVED:
            problems.append("code-table result text %r" % tables.szInfo)
        if counts != {b"SZ": 20, b"SH": 5, b"HK": 10} and counts != {"SZ": 20, "SH": 5, "HK": 10}:
            problems.append("code tables %r" % counts)

    for kind in ("quote", "transaction", "order"):
        for code in sorted(set(want[kind]) | set(got[kind])):
            w, g = want[kind][code], got[kind][code]
            if w != g:
                i = next((i for i, (a, b) in enumerate(zip(w, g)) if a != b), min(len(w), len(g)))
                problems.append("%s %s: %d received, %d sent; first difference at %d:\n"
                                "  sent     %r\n  received %r"
                                % (code, kind, len(g), len(w), i, w[i] if i < len(w) else None,
                                   g[i] if i < len(g) else None))
    for code in sorted(set(want["queue"]) | set(got["queue"])):
        w, g = want["queue"][code], got["queue"][code]
        if len(w) != len(g):
            problems.append("%s: %d order-queue messages, %d sent" % (code, len(g), len(w)))
            continue
        for i, (sent_sides, sides) in enumerate(zip(w, g)):
            for side, values in sides.items():
                if values != sent_sides[side]:
                    problems.append("%s order queue %d side %s: %r, sent %r"
                                    % (code, i, side, values, sent_sides[side]))
    total = sum(len(v) for kind in want.values() for v in kind.values())
    print("%d frames; %d records sent by the server checked" % (len(frames), total))
    if total == 0:
        problems.append("the server's log holds no record")
    return problems


def main(protoc, schema_dir, out_dir, frames_file, server_log=None):
    messages = compile_schema(protoc, schema_dir, out_dir)
    if server_log is None:
        problems = check_written(messages, frames_file)
    else:
        problems = check_stream(messages, frames_file, server_log)
    for problem in problems[:50]:
        print("MISMATCH: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
