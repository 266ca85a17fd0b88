#!/usr/bin/env python3
"""Reads the bridge frames that bridge_frames_writer wrote and checks every
field of every message against values written here by hand.

Independent of the library: the schema is compiled anew with protoc for
Python's own protobuf runtime, and each frame head ([int32 body length]
[int32 message id], little-endian) is read with struct.

usage: check_bridge_frames.py PROTOC SCHEMA_DIR OUT_DIR FRAMES_FILE
"""
import importlib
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


def main(protoc, schema_dir, out_dir, frames_file):
    os.makedirs(out_dir, exist_ok=True)
    subprocess.run([protoc, "--python_out=" + out_dir, "-I", schema_dir,
                    schema_dir + "/QLXAPIMsgs.proto"], check=True)
    sys.path.insert(0, out_dir)
    messages = importlib.import_module("QLXAPIMsgs_pb2")

    with open(frames_file, "rb") as f:
        data = f.read()
    problems = []
    pos = 0
    for number, (want_id, type_name, fields) in enumerate(EXPECTED):
        if pos + 8 > len(data):
            problems.append("frame %d is missing" % number)
            break
        body_length, message_id = struct.unpack_from("<ii", data, pos)
        body = data[pos + 8:pos + 8 + body_length]
        pos += 8 + body_length
        if message_id != want_id or len(body) != body_length:
            problems.append("frame %d: id %d, %d of %d body bytes; expected id %d"
                            % (number, message_id, len(body), body_length, want_id))
            continue
        message = getattr(messages, type_name)()
        message.ParseFromString(body)
        if not message.IsInitialized():
            problems.append("frame %d: required fields unset" % number)
        compare(message, fields, type_name, problems)
        print("frame %d: id %d, %s, %d body bytes" % (number, message_id, type_name, body_length))
    if pos != len(data):
        problems.append("%d bytes after the last expected frame" % (len(data) - pos))
    for problem in problems:
        print("MISMATCH: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
