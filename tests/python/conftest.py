import pytest


def pytest_addoption(parser):
    parser.addoption("--long", action="store_true", help="also run the slow tests (benchmark figures)")


def pytest_configure(config):
    config.addinivalue_line("markers", "long: slow test, run only with --long")


def pytest_collection_modifyitems(config, items):
    if config.getoption("--long"):
        return
    skip = pytest.mark.skip(reason="slow: run with --long")
    for item in items:
        if "long" in item.keywords:
            item.add_marker(skip)
