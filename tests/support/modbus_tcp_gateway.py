#!/usr/bin/python3
# A Modbus TCP gateway made of pymodbus's own parts: a Modbus TCP server
# whose units 1 to 247 are the nodes of an RTU bus, each reached through
# pymodbus's RTU client over a raw TCP device server (ser2net in front of the
# simulated bus). A node that does not answer gets pymodbus's own gateway
# exception 11 (the target did not respond), as a gateway's.
#   modbus_tcp_gateway.py LISTEN_PORT BUS_PORT
import logging
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.datastore import ModbusServerContext
from pymodbus.datastore.remote import RemoteSlaveContext
from pymodbus.exceptions import ModbusIOException, NoSuchSlaveException
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server import StartTcpServer

logging.disable(logging.CRITICAL)


class BusNode(RemoteSlaveContext):
    """A node on the bus: silence is the gateway's exception 11, not a refusal."""

    def validate(self, fc_as_hex, address, count=1):
        valid = super().validate(fc_as_hex, address, count)
        if isinstance(self.result, ModbusIOException):
            raise NoSuchSlaveException(f"node {self.unit} did not answer")
        return valid


listen_port, bus_port = int(sys.argv[1]), int(sys.argv[2])
bus = ModbusTcpClient("127.0.0.1", port=bus_port, framer=ModbusRtuFramer, timeout=1, retries=0)
nodes = {unit: BusNode(bus, unit=unit) for unit in range(1, 248)}
StartTcpServer(context=ModbusServerContext(slaves=nodes, single=False), address=("127.0.0.1", listen_port))
