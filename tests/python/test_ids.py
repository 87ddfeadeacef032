import pytest

import velmora._velmora as v

ZEROS = "0" * 32
SAMPLE = "0123456789abcdef0123456789ABCDEF"


def test_nil():
    nil = v.Id.nil()
    assert nil == v.Id(ZEROS) and nil.is_nil()
    assert (nil.hex, str(nil), hash(nil)) == (ZEROS, ZEROS, 0)
    assert not v.Id("0" * 31 + "1").is_nil()


def test_text_forms_are_lowercase():
    upper, lower = v.Id(SAMPLE), v.Id(SAMPLE.lower())
    assert upper == lower and hash(upper) == hash(lower)
    assert str(upper) == upper.hex == SAMPLE.lower()
    assert repr(upper) == f"Id('{SAMPLE.lower()}')"


@pytest.mark.parametrize("hi, lo, expected", [
    (0, 1, 131072),
    (1, 0, 1),
    (0, 1 << 47, 1),                           # the rotation carries the top bits round
    (0xFFFFFFFFFFFFFFFF, 0, -2),               # -1 is reserved by the interpreter
    (0x8000000000000000, 0, -(1 << 63)),
])
def test_hash_formula(hi, lo, expected):
    assert hash(v.Id(f"{hi:016x}{lo:016x}")) == expected


def test_every_id_round_trips_through_its_text():
    for text in [ZEROS, SAMPLE, "f" * 32] + [v.new_id().hex for _ in range(3)]:
        again = v.Id(str(v.Id(text)))
        assert again == v.Id(text) and hash(again) == hash(v.Id(text))


@pytest.mark.parametrize("text", ["", "0" * 31, "0" * 33, "00000000-0000-0000-0000-000000000000", "g" * 32,
                                  "+" + "0" * 31, " " + "0" * 31])
def test_malformed_text_is_a_value_error(text):
    with pytest.raises(ValueError, match="^invalid id: expected 32 hex characters$"):
        v.Id(text)


def test_ordering_compares_the_high_half_first():
    big_hi, big_lo = v.Id("1" + "0" * 31), v.Id("0" * 16 + "f" * 16)
    assert big_lo < big_hi and big_hi > big_lo and big_lo <= big_hi and big_hi >= big_lo
    assert big_lo != big_hi and not big_lo == big_hi
    assert sorted([big_hi, big_lo]) == [big_lo, big_hi]


def test_comparison_with_other_types_is_left_to_python():
    nil = v.Id.nil()
    assert nil != ZEROS and not nil == ZEROS
    assert nil.__eq__(ZEROS) is NotImplemented
    with pytest.raises(TypeError):
        nil < ZEROS  # noqa: B015


def test_ids_key_dicts():
    a = v.Id(SAMPLE)
    assert {a: 1}[v.Id(SAMPLE.lower())] == 1


def test_ids_are_immutable():
    with pytest.raises(AttributeError):
        v.Id.nil().hex = SAMPLE


def test_new_id_shares_the_seed_and_counts_up():
    first, second = v.new_id(), v.new_id()
    assert first.hex[:16] == second.hex[:16]
    assert int(first.hex[16:], 16) < int(second.hex[16:], 16)
    assert not first.is_nil() and not second.is_nil()


def test_new_id_is_unique_across_threads():
    import threading
    ids, lock = [], threading.Lock()

    def allocate():
        mine = [v.new_id() for _ in range(500)]
        with lock:
            ids.extend(mine)
    threads = [threading.Thread(target=allocate) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(set(ids)) == 2000
